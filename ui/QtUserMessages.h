#pragma once
// The engine's messages on the screen. An event's message box comes from the message
// box worker: the box is shown on the window thread, without an owner (the main
// window stays usable, as with a box of no owner window), and the worker waits until
// the user closes it, so boxes come one at a time. Once closing has begun the worker
// does not wait any more: MarkClosing closes an open box and lets every later request
// return at once, so that Exit never waits for the user.
//
// With the box bound (EventBoxScreen) an event's box does not hold the worker: it opens
// on the window thread and the worker hears when it is closed; the one box that counts
// the events past the bound is opened once and then only has its text changed.
//
// A failure report (a log file that cannot be opened, a configuration not saved) is
// a box owned by the window that is current when it comes, for example the Setup
// dialog during its OK, or by no window at start-up.
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>

#include "core/ViewInterfaces.h"
#include "notify/MessageBoxWorker.h"

namespace hw {

class QtUserMessages : public QObject, public UserMessages, public EventBoxScreen {
  Q_OBJECT
 public:
  // Lives on the window thread (the thread that makes it).
  explicit QtUserMessages(QObject* parent = nullptr);
  ~QtUserMessages() override;

  // The owner of the failure boxes from now on; null: no window. Held weakly, so a
  // dialog that goes away takes nothing with it.
  void SetOwner(QWidget* owner) { owner_ = owner; }
  QWidget* owner() const { return owner_; }

  // Any thread. A worker waiting in ShowMessageBox returns at once, an open event box
  // closes, and every later ShowMessageBox returns without showing anything.
  void MarkClosing();
  bool IsClosing() const;

  // From the message box worker (or the window thread): a box with the caption, the
  // text and one OK button; returns once it has been closed.
  void ShowMessageBox(const std::string& caption, const std::string& text) override;
  // Window thread: a modal box with the program's title and one OK button. It is shown
  // even while closing, since the close sequence itself may have a failure to report.
  void ReportError(const std::string& text) override;
  void ReportNotice(const std::string& text) override;
  void ReportPassingNotice(const std::string& text) override;

  // EventBoxScreen, from the message box worker's thread: both return at once.
  void OpenEventBox(const std::string& caption, const std::string& text) override;
  void ShowMoreEventsBox(const std::string& text) override;
  void AttachWorker(CMessageBoxWorker* worker) override;
  // Window thread: the event boxes open now (the box of the events not shown apart).
  int OpenEventBoxCount() const;
  QMessageBox* moreEventsBox() const { return moreBox_; }

  // The caption of failure boxes.
  static QString Caption();

 private:
  struct Shared;
  struct Request;

  QMessageBox* OpenEventBox(const std::shared_ptr<Request>& request);

  std::shared_ptr<Shared> shared_;
  QPointer<QWidget> owner_;
  QPointer<QMessageBox> eventBox_;
  // The bound's boxes (window thread), and the worker told of their closing.
  QList<QPointer<QMessageBox>> boundBoxes_;
  QPointer<QMessageBox> moreBox_;
  std::mutex workerMutex_;
  CMessageBoxWorker* worker_ = nullptr;
};

}  // namespace hw
