#include "notify/MessageBoxWorker.h"

#include "core/Messages.h"
#include "core/ViewInterfaces.h"

namespace hw {

int CMessageBoxWorker::PushMessageBox(MessageTarget* doneWindow, const std::string& caption, const std::string& text) {
  int rc = queue.Push([&](MessageBoxRequest& r) {
    r.doneWindow = doneWindow;
    r.caption = caption;
    r.text = text;
  });
  if (rc == kPushQueued) Wake();
  return rc;
}

void CMessageBoxWorker::Work() {
  while (!stopRequested.load() && !queue.Empty()) {
    const MessageBoxRequest& r = queue.Front();
    // The box keeps its slot while it is open, so the ring holds it and 14 waiting.
    if (messages_ != nullptr) messages_->ShowMessageBox(r.caption, r.text);
    MessageTarget* done = r.doneWindow;
    int32_t tail = queue.Advance();
    if (done != nullptr) done->Post(WM_ACTION_DONE, static_cast<WPARAM>(tail), 0);
  }
}

}  // namespace hw
