#pragma once
// Alert mails, one session after another, on a thread of their own: a slow or dead
// server never delays an alarm or a message box.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/WorkerThread.h"
#include "mail/MailRequest.h"
#include "notify/ActionQueue.h"
#include "platform/MessageTarget.h"
#include "platform/Tick.h"

namespace hw {

// What became of a mail that names no window, kept for the window thread's log.
struct MailOutcome {
  std::string server;
  std::string subject;
  std::string reason;  // the server's or the system's text; empty when sent
  int result = 0;      // the MailJobResult; kMailSent (0) when sent
};

inline constexpr size_t kMaxMailOutcomes = 256;

// After a server failed, its mails that come up within this time fail at once with
// that failure's reason: a dead or trickling server costs one session, not one per mail.
inline constexpr uint32_t kServerFailureHoldMs = 60000;

// One alert mail as PushMail takes it: the caller's texts, copied into a queue slot,
// so that the caller may change them at once after. Of recipients the first
// kMaxMailRecipients are taken.
struct MailOrder {
  MessageTarget* doneWindow = nullptr;  // told by WM_ACTION_DONE; none: a failure is kept for the log
  std::string_view server{};
  uint16_t port = 25;
  std::string_view senderName{};
  std::string_view senderAddress{};
  uint8_t useLogin = 0;
  std::string_view userName{};
  std::string_view password{};
  std::span<const std::string> recipients{};
  std::string_view subject{};
  std::string_view body{};
  uint32_t highPriority = 0;
  MailSecurity security{};  // the settings' smtpSecurity and smtpCaFile
};

class CMailWorker : public CMessageWorker {
 public:
  // A kPushQueued or kPushQueueFull.
  virtual int PushMail(const MailOrder& mail);

  void Work() override;

  // The window told by WM_MAIL_FAILED (posted) when a mail that names no doneWindow
  // is done, sent or failed; the window thread then takes the outcomes. Set before Resume.
  void SetFailureWindow(MessageTarget* window) { failureWindow_ = window; }
  // Window thread: the outcomes since the last call, oldest first.
  std::vector<MailOutcome> TakeOutcomes();
  // Window thread, at the end of the program: the mails naming no window that were not
  // sent (waiting, or in their session now), oldest first. From then on the worker
  // starts no further mail.
  std::vector<MailOutcome> TakeUnsent();
  // Window thread, on WM_ACTION_DONE of a mail that failed: the server's or the
  // system's text of that failure, taken once; doneTail is the message's wParam.
  std::string TakeDoneReason(WPARAM doneTail);

  ActionQueue<MailRequest, 256> queue;

 private:
  MessageTarget* failureWindow_ = nullptr;
  // Starts the mail at the queue's front, or fails it at once for its server's
  // recent failure.
  int Carry(const MailRequest& r, std::string* reason);

  // The last failure of a server, with everything that decides which server and
  // log-on a mail goes to.
  struct ServerFailure {
    bool held = false;
    Tick when = 0;
    std::string server, userName, password;
    uint16_t port = 0;
    uint8_t useLogin = 0, security = 0;
    std::string reason;
    bool Matches(const MailRequest& r) const;
  };
  ServerFailure lastFailure_;  // worker thread only

  std::mutex failureLock_;
  std::vector<MailOutcome> outcomes_;
  bool abandoned_ = false;  // under failureLock_: TakeUnsent was called
  bool inSession_ = false;  // under failureLock_: the front mail is being carried out
  // By queue slot: WM_ACTION_DONE carries only the code, and a window that asked for the
  // mail needs the server's text to show the user what to fix.
  std::array<std::string, decltype(queue)::kSlots> doneReasons_{};
};

}  // namespace hw
