/*
 * Pairs each queued test mail with the callback that wants its result. Send pushes the mail to the
 * engine's worker and appends an entry to waiting_; HandleMessage takes the front entry for each
 * WM_ACTION_DONE. The two are matched by order alone, so waiting_ has to hold one entry for each
 * mail the worker accepted.
 */
#include "ui/dialogs/TestMailRelay.h"

#include <algorithm>

#include "core/Messages.h"
#include "engine/Engine.h"
#include "mail/MailRequest.h"
#include "notify/ActionQueue.h"
#include "notify/MailWorker.h"
#include "ui/TextConvert.h"

namespace hw {

TestMailRelay::TestMailRelay(Engine& engine, QObject* parent)
    : QObject(parent),
      engine_(engine),
      target_(std::make_unique<QtMessageTarget>(static_cast<MessageHandler*>(this))) {}

TestMailRelay::~TestMailRelay() {
  target_->MarkClosing();
  target_->SetHandler(nullptr);
  // The worker would post to a freed target; a closed one takes the post and drops it.
  if (!waiting_.empty()) (void)target_.release();
}

int TestMailRelay::Send(const TestMail& mail, QObject* receiver, Done done) {
  CMailWorker* worker = engine_.mailWorker();
  if (worker == nullptr) return kPushQueueFull;
  const int rc = worker->PushMail({.doneWindow = target_.get(),
                                   .server = mail.server,
                                   .port = mail.port,
                                   .senderName = mail.senderName,
                                   .senderAddress = mail.senderAddress,
                                   .useLogin = mail.useLogin,
                                   .userName = mail.userName,
                                   .password = mail.password,
                                   .recipients = mail.recipients,
                                   .subject = mail.subject,
                                   .body = mail.subject,
                                   .highPriority = 1,
                                   .security = {mail.smtpSecurity, mail.smtpCaFile}});
  // Only an accepted mail gets an entry: one for a refused mail would never be answered and would
  // shift later results to the wrong page.
  if (rc == kPushQueued) waiting_.push_back({receiver, std::move(done)});
  return rc;
}

LRESULT TestMailRelay::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_ACTION_DONE || waiting_.empty()) return 0;
  Waiting front = std::move(waiting_.front());
  // Removed before the callback runs, so done may call Send again and pending() no longer counts
  // this mail.
  waiting_.pop_front();
  QString reason;
  if (lParam != 0) {
    // Taken even when nobody will show it, so that the worker keeps nothing stale.
    if (CMailWorker* worker = engine_.mailWorker()) reason = FromStored(worker->TakeDoneReason(wParam));
  }
  // The QPointer is null once the page is destroyed; the entry was popped all the same, which
  // keeps the next result in step.
  if (front.receiver != nullptr && front.done) front.done(static_cast<int>(lParam), reason);
  return 0;
}

}  // namespace hw
