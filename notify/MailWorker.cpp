#include "notify/MailWorker.h"

#include <algorithm>
#include <utility>

#include "core/Messages.h"
#include "mail/MailJob.h"

namespace hw {

int CMailWorker::PushMail(const MailOrder& mail) {
  const size_t count = std::min<size_t>(mail.recipients.size(), kMaxMailRecipients);
  int rc = queue.Push([&](MailRequest& r) {
    r.doneWindow = mail.doneWindow;
    r.server = mail.server;
    r.port = mail.port;
    r.senderName = mail.senderName;
    r.senderAddress = mail.senderAddress;
    r.useLogin = mail.useLogin;
    r.userName = mail.userName;
    r.password = mail.password;
    r.recipientCount = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) r.recipients[i] = mail.recipients[i];
    r.subject = mail.subject;
    r.body = mail.body;
    r.highPriority = mail.highPriority;
    r.security = mail.security;
  });
  if (rc == kPushQueued) Wake();
  return rc;
}

void CMailWorker::Work() {
  // Mails already queued are all tried, also while the worker is being stopped.
  while (!queue.Empty()) {
    const MailRequest& r = queue.Front();
    const int32_t slot = queue.tail();
    std::string reason;
    int result = RunMailJob(r, &reason);
    MessageTarget* done = r.doneWindow;
    MailFailure failure;
    if (result != kMailSent && done == nullptr) failure = {r.server, r.subject, std::move(reason), result};
    if (done != nullptr) {
      std::lock_guard<std::mutex> guard(failureLock_);
      doneReasons_[static_cast<size_t>(slot)] = result != kMailSent ? std::move(reason) : std::string();
    }
    int32_t tail = queue.Advance();
    if (done != nullptr) {
      done->Post(WM_ACTION_DONE, static_cast<WPARAM>(tail), -result);
    } else if (result != kMailSent) {
      bool kept = false;
      {
        std::lock_guard<std::mutex> guard(failureLock_);
        if (failures_.size() < kMaxMailFailures) {
          failures_.push_back(std::move(failure));
          kept = true;
        }
      }
      if (kept && failureWindow_ != nullptr) failureWindow_->Post(WM_MAIL_FAILED, 0, 0);
    }
  }
}

std::string CMailWorker::TakeDoneReason(WPARAM doneTail) {
  // The tail after a mail is one past its slot.
  const WPARAM slots = decltype(queue)::kSlots;
  const auto slot = static_cast<size_t>((doneTail % slots + slots - 1) % slots);
  std::lock_guard<std::mutex> guard(failureLock_);
  return std::exchange(doneReasons_[slot], std::string());
}

std::vector<MailFailure> CMailWorker::TakeFailures() {
  std::lock_guard<std::mutex> guard(failureLock_);
  std::vector<MailFailure> out;
  out.swap(failures_);
  return out;
}

}  // namespace hw
