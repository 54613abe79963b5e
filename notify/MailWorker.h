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

namespace hw {

// A mail that names no window and could not be sent, kept for the window thread's log.
struct MailFailure {
  std::string server;
  std::string subject;
  std::string reason;  // the server's or the system's text
  int result = 0;      // the MailJobResult
};

inline constexpr size_t kMaxMailFailures = 256;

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
  // failed; the window thread then takes the failures. Set before Resume.
  void SetFailureWindow(MessageTarget* window) { failureWindow_ = window; }
  // Window thread: the failures since the last call, oldest first.
  std::vector<MailFailure> TakeFailures();
  // Window thread, on WM_ACTION_DONE of a mail that failed: the server's or the
  // system's text of that failure, taken once; doneTail is the message's wParam.
  std::string TakeDoneReason(WPARAM doneTail);

  ActionQueue<MailRequest, 256> queue;

 private:
  MessageTarget* failureWindow_ = nullptr;
  std::mutex failureLock_;
  std::vector<MailFailure> failures_;
  // By queue slot: WM_ACTION_DONE carries only the code, and a window that asked for the
  // mail needs the server's text to show the user what to fix.
  std::array<std::string, decltype(queue)::kSlots> doneReasons_{};
};

}  // namespace hw
