#pragma once
// Message boxes of events. Where the screen shows boxes that stay open without holding
// the worker (EventBoxScreen, the desktop), at most kMaxOpenEventBoxes are open at
// once; every later event while that many are open is counted in one box, "N more
// events: see the event list", whose text is updated rather than a new box opened.
// Otherwise (UserMessages alone) the worker shows one box at a time and waits while it
// is open; further requests wait in the ring.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/WorkerThread.h"
#include "notify/ActionQueue.h"
#include "platform/MessageTarget.h"

namespace hw {

class UserMessages;
class CMessageBoxWorker;

inline constexpr int32_t kMaxOpenEventBoxes = 20;

struct MessageBoxRequest {
  MessageTarget* doneWindow = nullptr;  // the box's owner, told by WM_ACTION_DONE
  std::string text;
  std::string caption;
};

// The window side of event boxes that do not block: both calls come from the worker's
// thread and return at once; the window tells the worker when the user closed a box
// (CMessageBoxWorker::BoxClosed, MoreEventsBoxClosed).
class EventBoxScreen {
 public:
  virtual ~EventBoxScreen() = default;
  // A box with one OK button.
  virtual void OpenEventBox(const std::string& caption, const std::string& text) = 0;
  // Opens the one box of the events not shown, or sets its text when it is open.
  virtual void ShowMoreEventsBox(const std::string& text) = 0;
  // The worker to tell of closed boxes: set when the worker is made, null when it
  // goes, so that a box closed later tells nobody.
  virtual void AttachWorker(CMessageBoxWorker* worker) { (void)worker; }
};

class CMessageBoxWorker : public CMessageWorker {
 public:
  // messages shows the boxes one at a time (from this worker's thread); null shows
  // none. boxes, when given, is used instead, with the bound on open boxes.
  explicit CMessageBoxWorker(UserMessages* messages, EventBoxScreen* boxes = nullptr);
  ~CMessageBoxWorker() override;

  // A kPushQueued or kPushQueueFull. With an EventBoxScreen a refused request is
  // counted among the events not shown.
  virtual int PushMessageBox(MessageTarget* doneWindow, const std::string& caption, const std::string& text);

  void Work() override;

  // Any thread (the window's): the user closed an event box, or the box of the events
  // not shown (whose count then starts again).
  void BoxClosed();
  void MoreEventsBoxClosed();

  ActionQueue<MessageBoxRequest, 16> queue;

 private:
  UserMessages* messages_;
  EventBoxScreen* boxes_;
  std::atomic<int32_t> open_{0};
  std::atomic<int32_t> refused_{0};      // pushes the full ring refused, not counted yet
  std::atomic<bool> moreClosed_{false};  // the box of the events not shown was closed
  uint64_t notShown_ = 0;                // worker thread: the count in that box
  uint64_t notShownOnScreen_ = 0;        // worker thread: the count the box shows now
};

}  // namespace hw
