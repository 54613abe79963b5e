#pragma once
// Alert mails, one session after another, on a thread of their own: a slow or dead
// server never delays an alarm or a message box.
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
  // are copied (at most kMaxMailRecipients).
  virtual int PushMail(MessageTarget* doneWindow, const std::string& server, uint16_t port,
                       const std::string& senderName, const std::string& senderAddress, uint8_t useLogin,
                       const std::string& userName, const std::string& password, uint32_t recipientCount,
                       const std::string* recipients, const std::string& subject, const std::string& body,
                       uint32_t highPriority);

  void Work() override;

  // Told by WM_MAIL_FAILED (posted) when a mail that names no doneWindow failed; the
  // window thread then takes the failures. Set before Resume.
  MessageTarget* failureWindow = nullptr;
  // Window thread: the failures since the last call, oldest first.
  std::vector<MailFailure> TakeFailures();

  ActionQueue<MailRequest, 256> queue;

 private:
  std::mutex failureLock_;
  std::vector<MailFailure> failures_;
};

}  // namespace hw
