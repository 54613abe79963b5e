/*
 * Brings messages from the message box worker and the window onto the screen, with the box work
 * done on the window thread. A blocking request travels as a shared Request: the worker queues it,
 * sleeps on the condition variable in Shared, and wakes when the box has gone or closing has
 * begun. A bound box does not block; its closing is reported to the attached worker under
 * workerMutex_. MarkClosing sets the flag that the other paths check before they open an event
 * box. Failure boxes and status bar notices go to the current owner instead.
 */
#include "ui/QtUserMessages.h"

#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "engine/Version.h"
#include "ui/TextConvert.h"

namespace hw {

// What a waiting worker needs; shared, so that the worker may still wake and leave
// after this object is gone.
struct QtUserMessages::Shared {
  // Guards closing and the done flag of each Request; a waiting worker checks both under it.
  std::mutex mutex;
  std::condition_variable changed;
  bool closing = false;
};

struct QtUserMessages::Request {
  QString caption;
  QString text;
  bool done = false;  // under Shared::mutex
};

namespace {

// Texts from outside (host names, file names) are shown as they are, never read as
// markup.
QMessageBox* NewBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QWidget* parent) {
  auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  // The box frees itself once closed, so whoever keeps a pointer to it holds a QPointer that turns
  // null.
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace

QtUserMessages::QtUserMessages(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {}

QtUserMessages::~QtUserMessages() {
  // The order matters: waiting workers are released first, then the worker is detached, so that
  // the handlers set off by the deletes below find no worker to call. The boxes have no parent and
  // are deleted here, while the members their handlers use still exist.
  MarkClosing();
  AttachWorker(nullptr);
  if (eventBox_ != nullptr) delete eventBox_.data();
  for (const QPointer<QMessageBox>& box : boundBoxes_)
    if (box != nullptr) delete box.data();
  if (moreBox_ != nullptr) delete moreBox_.data();
}

QString QtUserMessages::Caption() { return QString::fromLatin1(kProgramTitle); }

bool QtUserMessages::IsClosing() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closing;
}

void QtUserMessages::MarkClosing() {
  {
    // The lock ends before any box is closed, because closing one runs its finish handler, which
    // takes this same mutex.
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
  }
  shared_->changed.notify_all();
  // Runs at once when called on the window thread and is queued to it from any other thread, since
  // widgets may be touched there alone.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (eventBox_ != nullptr) eventBox_->close();
        for (const QPointer<QMessageBox>& box : boundBoxes_)
          if (box != nullptr) box->close();
        if (moreBox_ != nullptr) moreBox_->close();
      },
      Qt::AutoConnection);
}

QMessageBox* QtUserMessages::OpenEventBox(const std::shared_ptr<Request>& request) {
  std::shared_ptr<Shared> shared = shared_;
  // Captures the shared state and the request by value and not this object, so it stays valid
  // however long the box lives. Running it twice does no harm, as done is simply set again.
  auto finish = [shared, request] {
    {
      std::lock_guard lock(shared->mutex);
      request->done = true;
    }
    shared->changed.notify_all();
  };
  // Checked again here because closing may have begun after the worker queued the request.
  if (IsClosing()) {
    finish();
    return nullptr;
  }
  QMessageBox* box = NewBox(QMessageBox::NoIcon, request->caption, request->text, nullptr);
  box->setWindowModality(Qt::NonModal);
  connect(box, &QDialog::finished, box, finish);
  // A box deleted without having been closed emits no finished signal; destroyed still ends the
  // wait.
  connect(box, &QObject::destroyed, this, finish);
  eventBox_ = box;
  box->show();
  box->raise();
  return box;
}

void QtUserMessages::ShowMessageBox(const std::string& caption, const std::string& text) {
  if (IsClosing()) return;
  auto request = std::make_shared<Request>();
  request->caption = FromStored(caption);
  request->text = FromStored(text);

  if (QThread::currentThread() == thread()) {
    // On the window thread itself there is nobody to wait for: the box runs its own
    // loop until it closes.
    QPointer<QMessageBox> box = OpenEventBox(request);
    if (box == nullptr) return;
    QEventLoop loop;
    connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
    connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    // A quit that comes before exec is lost, so the loop is entered only while the box is still
    // up; otherwise it would have nothing left to end it.
    if (box != nullptr && box->isVisible()) loop.exec();
    return;
  }

  // A local reference keeps the mutex and the condition variable alive through the wait, even if
  // this object is destroyed meanwhile.
  std::shared_ptr<Shared> shared = shared_;
  QMetaObject::invokeMethod(
      this, [this, request] { OpenEventBox(request); }, Qt::QueuedConnection);
  std::unique_lock lock(shared->mutex);
  // The predicate covers spurious wake-ups, wake-ups meant for another request, and a box that was
  // closed before the wait began.
  shared->changed.wait(lock, [&] { return request->done || shared->closing; });
}

void QtUserMessages::AttachWorker(CMessageBoxWorker* worker) {
  // The closing handlers call the worker with this mutex held, so once AttachWorker(nullptr)
  // returns no such call is running or will start, and the worker may go. BoxClosed must therefore
  // not call back into AttachWorker.
  std::lock_guard lock(workerMutex_);
  worker_ = worker;
}

int QtUserMessages::OpenEventBoxCount() const {
  int open = 0;
  for (const QPointer<QMessageBox>& box : boundBoxes_)
    if (box != nullptr) ++open;
  return open;
}

void QtUserMessages::OpenEventBox(const std::string& caption, const std::string& text) {
  QMetaObject::invokeMethod(
      this,
      [this, caption = FromStored(caption), text = FromStored(text)] {
        // Told once per box, whether the user closes it or it goes with the program.
        auto told = std::make_shared<bool>(false);
        auto closed = [this, told] {
          if (*told) return;
          *told = true;
          std::lock_guard lock(workerMutex_);
          if (worker_ != nullptr) worker_->BoxClosed();
        };
        // A box that is not opened because of closing is still reported as closed.
        if (IsClosing()) {
          closed();
          return;
        }
        // Drops the entries of boxes already deleted, so the list does not grow with each event.
        boundBoxes_.removeAll(nullptr);
        QMessageBox* box = NewBox(QMessageBox::NoIcon, caption, text, nullptr);
        box->setWindowModality(Qt::NonModal);
        connect(box, &QDialog::finished, this, closed);
        connect(box, &QObject::destroyed, this, closed);
        boundBoxes_.append(box);
        box->show();
        box->raise();
      },
      Qt::QueuedConnection);
}

void QtUserMessages::ShowMoreEventsBox(const std::string& text) {
  QMetaObject::invokeMethod(
      this,
      [this, text = FromStored(text)] {
        if (IsClosing()) return;
        if (moreBox_ != nullptr) {
          moreBox_->setText(text);
          return;
        }
        QMessageBox* box = NewBox(QMessageBox::Information, Caption(), text, nullptr);
        box->setWindowModality(Qt::NonModal);
        auto told = std::make_shared<bool>(false);
        auto closed = [this, told] {
          // Closing gives finished and later destroyed; without this check the late signal of an
          // old box would clear moreBox_ when it already points to a new one.
          if (*told) return;
          *told = true;
          moreBox_ = nullptr;  // the next count opens a new box, even before this one is gone
          std::lock_guard lock(workerMutex_);
          if (worker_ != nullptr) worker_->MoreEventsBoxClosed();
        };
        connect(box, &QDialog::finished, this, closed);
        connect(box, &QObject::destroyed, this, closed);
        moreBox_ = box;
        box->show();
        box->raise();
      },
      Qt::QueuedConnection);
}

void QtUserMessages::ReportError(const std::string& text) {
  // A hidden owner (the main window in the tray) would hide its box too.
  QWidget* parent = owner_ != nullptr && owner_->isVisible() ? owner_->window() : nullptr;
  QMessageBox* box = NewBox(QMessageBox::Warning, Caption(), FromStored(text), parent);
  // Blocks in its own event loop; exec deletes a box marked WA_DeleteOnClose before it returns, so
  // box must not be used afterwards.
  box->exec();
}

void QtUserMessages::ReportNotice(const std::string& text) {
  // With no owner, or an owner whose top-level window is a dialog, the cast gives null and no
  // notice appears.
  auto* window = qobject_cast<QMainWindow*>(owner_ != nullptr ? owner_->window() : nullptr);
  if (window != nullptr) window->statusBar()->showMessage(FromStored(text));
}

void QtUserMessages::ReportPassingNotice(const std::string& text) {
  // Shown for a while over the bar's own texts (the host counts), which come back after.
  constexpr int kPassingNoticeMs = 30000;
  auto* window = qobject_cast<QMainWindow*>(owner_ != nullptr ? owner_->window() : nullptr);
  if (window != nullptr) window->statusBar()->showMessage(FromStored(text), kPassingNoticeMs);
}

}  // namespace hw
