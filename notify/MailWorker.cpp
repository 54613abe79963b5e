/*
 * Mails pass from PushMail through the ring to Work, which runs one session at a time and posts a
 * message when a mail is done. Outcomes of mails without a doneWindow gather in outcomes_, and
 * failure texts for a window wait in doneReasons_, until the window thread takes them.
 * failureLock_ guards both, and the two flags by which TakeUnsent and the worker settle who
 * reports a mail. lastFailure_ needs no lock, as Carry alone touches it.
 */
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

bool CMailWorker::ServerFailure::Matches(const MailRequest& r) const {
  // The log-on counts too, so a mail with a changed password or port is tried at once and does not
  // inherit the old failure.
  return held && r.server == server && r.port == port && r.useLogin == useLogin &&
         r.security.smtpSecurity == security && r.userName == userName && r.password == password;
}

int CMailWorker::Carry(const MailRequest& r, std::string* reason) {
  const Tick now = GetTickCount();
  // A mail a window asked for (the test mail) is always tried: the user wants to know now.
  if (r.doneWindow == nullptr && lastFailure_.Matches(r) &&
      TickElapsed(lastFailure_.when, now) < kServerFailureHoldMs) {
    *reason = lastFailure_.reason + "; not tried again within a minute of that failure";
    return r.useLogin != 0 ? kMailLogonFailed : kMailConnectFailed;
  }
  bool serverFailed = false;
  const int result = RunMailJob(r, MailJobLimits{}, reason, &serverFailed);
  if (result == kMailSent) {
    // A test mail that gets through ends the hold early for the mails behind it.
    if (lastFailure_.Matches(r)) lastFailure_.held = false;
  } else if (serverFailed) {
    // The clock is read again because the session took time: counted from `now`, a session of 50 s
    // would leave only 10 s of the 60 s hold.
    lastFailure_ = {true,       GetTickCount(),          r.server, r.userName, r.password, r.port,
                    r.useLogin, r.security.smtpSecurity, *reason};
  }
  return result;
}

void CMailWorker::Work() {
  // Mails already queued are all tried, also while the worker is being stopped, until
  // the window thread has taken the rest for its log at the end.
  while (!queue.Empty()) {
    {
      // Check and claim share one lock, so TakeUnsent either finds this mail in its session or
      // keeps it from starting.
      std::lock_guard<std::mutex> guard(failureLock_);
      if (abandoned_) return;
      inSession_ = true;
    }
    const MailRequest& r = queue.Front();
    const int32_t slot = queue.tail();
    std::string reason;
    const int result = Carry(r, &reason);
    // Taken out of the slot before Advance, after which a push may refill what r refers to.
    MessageTarget* done = r.doneWindow;
    MailOutcome outcome;
    if (done == nullptr)
      outcome = {r.server, r.subject, result != kMailSent ? std::move(reason) : std::string(), result};
    bool kept = false;
    int32_t tail;
    {
      std::lock_guard<std::mutex> guard(failureLock_);
      if (done != nullptr) doneReasons_[static_cast<size_t>(slot)] = result != kMailSent ? reason : std::string();
      // Once TakeUnsent has run, it has already reported this mail, so a late outcome is dropped;
      // so is one past kMaxMailOutcomes.
      if (done == nullptr && !abandoned_ && outcomes_.size() < kMaxMailOutcomes) {
        outcomes_.push_back(std::move(outcome));
        kept = true;
      }
      inSession_ = false;
      tail = queue.Advance();
    }
    if (done != nullptr) {
      done->Post(WM_ACTION_DONE, static_cast<WPARAM>(tail), -result);
    } else if (kept && failureWindow_ != nullptr) {
      failureWindow_->Post(WM_MAIL_FAILED, 0, 0);
    }
  }
}

std::vector<MailOutcome> CMailWorker::TakeUnsent() {
  std::lock_guard<std::mutex> guard(failureLock_);
  abandoned_ = true;
  std::vector<MailOutcome> unsent;
  bool first = true;
  // Under the lock the worker neither starts a mail nor advances the tail.
  for (int32_t i = queue.tail(); i != queue.head(); i = (i + 1) % decltype(queue)::kSlots, first = false) {
    const MailRequest& r = queue.Slot(i);
    if (r.doneWindow != nullptr) continue;
    // Only the mail at the tail can be in its session; the later ones are still waiting.
    const bool inSession = first && inSession_;
    unsent.push_back(
        {r.server, r.subject,
         inSession ? "not sent: the program ended during its session" : "not sent: the program ended before its turn",
         r.useLogin != 0 ? kMailLogonFailed : kMailConnectFailed});
  }
  return unsent;
}

std::string CMailWorker::TakeDoneReason(WPARAM doneTail) {
  // The tail after a mail is one past its slot.
  const WPARAM slots = decltype(queue)::kSlots;
  // Adding slots - 1 steps back without going below 0: with 256 slots, tail 5 gives slot 4 and
  // tail 0 gives slot 255.
  const auto slot = static_cast<size_t>((doneTail % slots + slots - 1) % slots);
  std::lock_guard<std::mutex> guard(failureLock_);
  return std::exchange(doneReasons_[slot], std::string());
}

std::vector<MailOutcome> CMailWorker::TakeOutcomes() {
  std::lock_guard<std::mutex> guard(failureLock_);
  std::vector<MailOutcome> out;
  out.swap(outcomes_);
  return out;
}

}  // namespace hw
