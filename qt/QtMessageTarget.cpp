#include "qt/QtMessageTarget.h"

#include <QCoreApplication>
#include <QThread>

// Qt hands a posted event to the loop thread under a lock of its own, which the
// thread sanitizer does not see in an uninstrumented Qt: the hand-over is announced.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define HW_HANDED_OVER(p) __tsan_release(p)
#define HW_TAKEN_OVER(p) __tsan_acquire(p)
#else
#define HW_HANDED_OVER(p) ((void)0)
#define HW_TAKEN_OVER(p) ((void)0)
#endif

namespace hw {
namespace {
const QEvent::Type kMessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
}

// A sent message's result travels back through this; the sender and the event both
// hold it, so a sender released by MarkClosing leaves nothing dangling.
struct QtMessageTarget::Call {
  bool done = false;
  LRESULT result = 0;
};

class QtMessageTarget::MessageEvent : public QEvent {
 public:
  MessageEvent(uint32_t m, WPARAM w, LPARAM l, std::shared_ptr<Call> c)
      : QEvent(kMessageEventType), message(m), wParam(w), lParam(l), call(std::move(c)) {}
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<Call> call;  // null for posted messages
};

QtMessageTarget::QtMessageTarget(MessageHandler* handler, QObject* parent) : QObject(parent), handler_(handler) {}

QtMessageTarget::~QtMessageTarget() { MarkClosing(); }

bool QtMessageTarget::Post(uint32_t message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
  }
  auto* e = new MessageEvent(message, wParam, lParam, nullptr);
  HW_HANDED_OVER(e);
  QCoreApplication::postEvent(this, e);
  return true;
}

LRESULT QtMessageTarget::Send(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (QThread::currentThread() == thread()) {
    return handler_ ? handler_->HandleMessage(message, wParam, lParam) : 0;
  }
  auto call = std::make_shared<Call>();
  std::unique_lock lock(mutex_);
  if (closing_) return -1;
  // A sent message goes before the posted ones already queued, as a window's sent
  // messages do: the worker blocked here (a probe pass, a name lookup) must not wait
  // for every reply posted before it.
  auto* e = new MessageEvent(message, wParam, lParam, call);
  HW_HANDED_OVER(e);
  QCoreApplication::postEvent(this, e, Qt::HighEventPriority);
  cv_.wait(lock, [&] { return call->done || closing_; });
  return call->done ? call->result : -1;
}

void QtMessageTarget::MarkClosing() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  cv_.notify_all();
}

bool QtMessageTarget::IsClosing() {
  std::lock_guard lock(mutex_);
  return closing_;
}

bool QtMessageTarget::event(QEvent* e) {
  HW_TAKEN_OVER(e);
  if (e->type() != kMessageEventType) return QObject::event(e);
  auto* m = static_cast<MessageEvent*>(e);
  LRESULT result = handler_ ? handler_->HandleMessage(m->message, m->wParam, m->lParam) : 0;
  if (m->call) {
    std::lock_guard lock(mutex_);
    m->call->result = result;
    m->call->done = true;
    cv_.notify_all();
  }
  return true;
}

}  // namespace hw
