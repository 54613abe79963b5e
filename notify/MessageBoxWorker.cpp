#include "notify/MessageBoxWorker.h"

#include "core/Messages.h"
#include "core/ViewInterfaces.h"

namespace hw {

CMessageBoxWorker::CMessageBoxWorker(UserMessages* messages, EventBoxScreen* boxes)
    : messages_(messages), boxes_(boxes) {
  if (boxes_ != nullptr) boxes_->AttachWorker(this);
}

CMessageBoxWorker::~CMessageBoxWorker() {
  if (boxes_ != nullptr) boxes_->AttachWorker(nullptr);
}

int CMessageBoxWorker::PushMessageBox(MessageTarget* doneWindow, const std::string& caption, const std::string& text) {
  int rc = queue.Push([&](MessageBoxRequest& r) {
    r.doneWindow = doneWindow;
    r.caption = caption;
    r.text = text;
  });
  if (rc == kPushQueued) {
    Wake();
  } else if (boxes_ != nullptr && refused_.fetch_add(1) == 0) {
    Wake();  // once per run of refusals: the worker counts them all in one go
  }
  return rc;
}

void CMessageBoxWorker::BoxClosed() {
  // Never below 0, whatever a window reports twice.
  int32_t open = open_.load();
  while (open > 0 && !open_.compare_exchange_weak(open, open - 1)) {
  }
}

void CMessageBoxWorker::MoreEventsBoxClosed() { moreClosed_.store(true); }

void CMessageBoxWorker::Work() {
  if (boxes_ == nullptr) {
    while (!stopRequested.load() && !queue.Empty()) {
      const MessageBoxRequest& r = queue.Front();
      // The box keeps its slot while it is open, so the ring holds it and 14 waiting.
      if (messages_ != nullptr) messages_->ShowMessageBox(r.caption, r.text);
      MessageTarget* done = r.doneWindow;
      int32_t tail = queue.Advance();
      if (done != nullptr) done->Post(WM_ACTION_DONE, static_cast<WPARAM>(tail), 0);
    }
    return;
  }
  // A storm of events must not bury the desktop: past the bound, the events are only
  // counted, and the box that counts them is updated once per drain of the ring.
  if (moreClosed_.exchange(false)) notShown_ = notShownOnScreen_ = 0;
  while (!stopRequested.load() && !queue.Empty()) {
    const MessageBoxRequest& r = queue.Front();
    if (open_.load() < kMaxOpenEventBoxes) {
      open_.fetch_add(1);
      boxes_->OpenEventBox(r.caption, r.text);
    } else {
      ++notShown_;
    }
    MessageTarget* done = r.doneWindow;
    int32_t tail = queue.Advance();
    if (done != nullptr) done->Post(WM_ACTION_DONE, static_cast<WPARAM>(tail), 0);
  }
  notShown_ += static_cast<uint64_t>(refused_.exchange(0));
  if (!stopRequested.load() && notShown_ != notShownOnScreen_) {
    notShownOnScreen_ = notShown_;
    boxes_->ShowMoreEventsBox(std::to_string(notShown_) + " more events: see the event list");
  }
}

}  // namespace hw
