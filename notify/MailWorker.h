#pragma once
// Alert mails, one session after another, on a thread of their own: a slow or dead
// server never delays an alarm or a message box.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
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

class CMailWorker : public CMessageWorker {
 public:
  // A kPushQueued or kPushQueueFull. The first recipientCount entries of recipients
  // are copied (at most kMaxMailRecipients). security: the settings' smtpSecurity and
  // smtpCaFile.
  virtual int PushMail(MessageTarget* doneWindow, const std::string& server, uint16_t port,
                       const std::string& senderName, const std::string& senderAddress, uint8_t useLogin,
                       const std::string& userName, const std::string& password, uint32_t recipientCount,
                       const std::string* recipients, const std::string& subject, const std::string& body,
                       uint32_t highPriority, const MailSecurity& security = {});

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
