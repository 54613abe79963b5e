#include "notify/EventNotifier.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostRecord.h"
#include "core/Settings.h"
#include "mail/MailJob.h"
#include "notify/EventLog.h"
#include "notify/Macros.h"
#include "notify/MailWorker.h"
#include "notify/MessageBoxWorker.h"
#include "notify/ProgramWorker.h"
#include "notify/SoundWorker.h"

namespace hw {

namespace {

constexpr const char* kCsvTimePattern = "%d/%m/%Y,%H:%M:%S";

// The action lines are only written when they are asked for and there is a log.
bool LogsActions(const Settings& s) { return s.logNotify != 0 && eventLog.IsOpen(); }

// A server's reply may span lines; a log line must stay one line.
std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// What a digest keeps of an event: its line and, should it stay alone, its own mail.
DigestEvent DigestEventOf(const HostRecord& host, const std::string& subject, const std::string& body,
                          std::time_t now) {
  return {.host = &host,
          .up = host.eventState == kStateUp,
          .time = FormatNow(now),
          .event = EventText(host),
          .name = host.name,
          .address = HostAddressText(host),
          .subject = subject,
          .body = body,
          .highPriority = host.highPriority};
}

}  // namespace

EventNotifier::EventNotifier(ActionWorkers workers, EventList* events, int groupIndex)
    : workers_(workers), events_(events), groupIndex_(groupIndex), clock_([] { return std::time(nullptr); }) {}

int EventNotifier::AddEvent(const HostRecord& host) { return AddEvent(host, clock_()); }

int EventNotifier::AddEvent(const HostRecord& host, std::time_t now) {
  const std::string address = HostAddressText(host);
  const std::string event = EventText(host);
  const std::string time = FormatNow(now);
  if (events_ != nullptr) {
    EventRow row;
    row.image = IsUpEvent(host) ? 0 : 1;
    row.eventText = event;
    row.description = host.name;
    row.address = address + "    ";
    row.time = time;
    events_->AppendEvent(row);
  }
  const Settings* s = currentSettings.get();
  if (s == nullptr || !eventLog.IsOpen() || s->logStateChanged == 0) return 0;
  if ((s->logOptions & kLogOptionCsv) != 0) {
    // Nothing is quoted: a comma in a name gives the line more fields.
    WriteLogText(FormatTime(now, kCsvTimePattern) + "," + host.name + "," + address + "," + event + "\r\n");
  } else {
    WriteLogText("EVENT: ");
    WriteLogText(time + "   " + host.name + "    " + address + "    " + event + "\r\n");
  }
  return 0;
}

void EventNotifier::OnHostEvent(HostRecord& host) {
  const std::time_t now = clock_();
  AddEvent(host, now);
  const Settings* s = currentSettings.get();
  if (s == nullptr) return;
  // A flapping or unreachable host's changes are listed and logged, nothing more.
  if (host.alerting.quiet != 0) return;
  const bool up = IsUpEvent(host);
  if (!up && host.notifyDown == 0) return;
  if (up && host.notifyUp == 0) return;

  // Each action is tried whatever became of the one before: a full mail queue does not
  // cost the event its alarm.
  if (s->sendMail != 0) {
    if (up)
      QueueMail(host, *s, s->upMailSubject, s->upMailBody, now);
    else
      QueueMail(host, *s, s->downMailSubject, s->downMailBody, now);
  }
  if (s->runProgram != 0) QueueProgram(host, *s, now);
  // The caption names the event, but a window manager may cut it short: the body
  // repeats it after the address, with the host's name and the time.
  if (s->popupMessageBox != 0 && workers_.messageBox != nullptr)
    workers_.messageBox->PushMessageBox(
        nullptr, EventText(host),
        HostAddressText(host) + "\n" + EventText(host) + "\n" + host.name + "\n" + FormatNow(now));
  if (s->playSound != 0 && workers_.sound != nullptr)
    workers_.sound->PushSound(nullptr, s->soundUntilStopped != 0 ? 0 : s->soundDuration);
}

void EventNotifier::QueueMail(const HostRecord& host, const Settings& s, std::string subject, std::string body,
                              std::time_t now) {
  ApplyMacros(host, subject, now);
  ApplyMacros(host, body, now);
  if (s.useLogin != 0 && s.password.empty() && !s.passwordUnreadable.empty()) {
    // Logging on with an empty password would only hide the cause behind the server's
    // refusal: the mail fails here, naming it.
    TellMailFailure(
        s, s.smtpServer + " " + subject + " (the SMTP password cannot be read: " + OneLine(s.passwordUnreadable) + ")");
    return;
  }
  if (s.mailDigest != 0) {
    // Gathered with the group's other events; DigestTick sends the digest when due.
    digest_.Add(host.mailGroupId, DigestEventOf(host, subject, body, now), now,
                {s.digestWaitSeconds, s.digestIntervalSeconds});
    return;
  }
  PushGroupMail(host.mailGroupId, s, subject, body, host.highPriority);
}

void EventNotifier::PushGroupMail(uint16_t mailGroupId, const Settings& s, const std::string& subject,
                                  const std::string& body, uint16_t highPriority) {
  uint32_t count = 0;
  const uint32_t rows = std::min(s.mailAddressCount, kMaxMailAddresses);
  for (uint32_t i = 0; i < rows && count < kMaxMailRecipients; ++i)
    if (s.mailGroupIds[i] == static_cast<int32_t>(mailGroupId)) recipients_[count++] = s.mailAddresses[i];
  int rc = kPushQueueFull;
  if (workers_.mail != nullptr)
    rc = workers_.mail->PushMail({.server = s.smtpServer,
                                  .port = s.smtpPort,
                                  .senderName = s.senderName,
                                  .senderAddress = s.senderAddress,
                                  .useLogin = s.useLogin,
                                  .userName = s.userName,
                                  .password = s.password,
                                  .recipients = std::span<const std::string>(recipients_.data(), count),
                                  .subject = subject,
                                  .body = body,
                                  .highPriority = highPriority,
                                  .security = {s.smtpSecurity, s.smtpCaFile}});
  if (!LogsActions(s)) return;
  // "OK" says only that the mail was queued; its outcome follows as a line of its own.
  WriteLogText(rc >= 0 ? "MAIL: OK " : "MAIL: ERROR ");
  WriteLogText(s.smtpServer + " " + subject + (rc >= 0 ? " (queued)\r\n" : "\r\n"));
}

void EventNotifier::QueueProgram(const HostRecord& host, const Settings& s, std::time_t now) {
  // Split first, then replaced: a value (a name from a reverse lookup) stays inside its
  // argument whatever quotes and blanks it holds.
  const std::string parameters = ApplyMacrosToParameters(host, s.programParameters, now);
  int rc = kPushQueueFull;
  if (workers_.program != nullptr) rc = workers_.program->PushProgram(nullptr, s.programPath, parameters);
  if (rc < 0) {
    // A storm of events would give thousands of lines: the runs the full queue refused
    // are counted, and the minute's count is logged in one line.
    ++droppedRuns_;
    return;
  }
  if (!LogsActions(s)) return;
  WriteLogText("EXEC: OK ");
  WriteLogText(s.programPath + " " + parameters + "\r\n");
}

void EventNotifier::LogDroppedRuns() {
  const uint64_t dropped = droppedRuns_;
  droppedRuns_ = 0;
  const Settings* s = currentSettings.get();
  if (dropped == 0 || s == nullptr || !LogsActions(*s)) return;
  WriteLogText("EXEC: DROPPED ");
  WriteLogText(s->programPath + " (" + std::to_string(dropped) + (dropped == 1 ? " run" : " runs") +
               ": the queue of programs to start was full)\r\n");
}

void EventNotifier::MinuteTick() {
  LogDroppedRuns();
  WriteSummary();
  RepeatDownMails();
}

void EventNotifier::WriteSummary() {
  const Settings* s = currentSettings.get();
  if (s == nullptr || s->logSummary == 0 || !eventLog.IsOpen()) return;
  WriteLogText("TIME: " + FormatNow(clock_()) + "\r\n");
  HostGroup* group = GroupAt(groupIndex_);
  if (group == nullptr) return;
  const uint32_t used = group->count.load();
  for (uint32_t i = 0; i < used; ++i) {
    const HostRecord* h = group->Slot(i);
    // A host given by a name not resolved yet has no statistics to show.
    if (h == nullptr || h->IsDeleted() || h->ipAddress.load(std::memory_order_relaxed) == 0) continue;
    const double rate = h->sentCount.load(std::memory_order_relaxed) == 0 ? 100.0 : h->lostRate;
    // to_chars, not printf: the windows set the user's locale, and the log must keep
    // its decimal point whatever it says.
    char rateText[32];
    auto end = std::to_chars(rateText, rateText + sizeof rateText, rate, std::chars_format::fixed, 2).ptr;
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%ums/%ums/%ums/; Lost rate: ", h->rttMin == kRttNone ? 0u : h->rttMin,
                  h->rttMax, h->rttAvg);
    WriteLogText("SUMMARY: " + h->name + ";Delay: Min/Max/Aver: " + numbers + std::string(rateText, end) + "%\r\n");
  }
}

void EventNotifier::RepeatDownMails() {
  // The counter runs whatever the settings say: the first repeat comes one interval
  // after the start or the last repeat.
  ++mailRepeatTicks;
  const Settings* s = currentSettings.get();
  if (s == nullptr || mailRepeatTicks < static_cast<uint32_t>(s->repeatMailInterval)) return;
  mailRepeatTicks = 0;
  if (s->sendMail == 0 || s->repeatDownMail == 0) return;
  HostGroup* group = GroupAt(groupIndex_);
  if (group == nullptr) return;
  const std::time_t now = clock_();
  const uint32_t used = group->count.load();
  for (uint32_t i = 0; i < used; ++i) {
    const HostRecord* h = group->Slot(i);
    if (h == nullptr || h->IsDeleted() || h->eventState == kStateUp) continue;
    // A changing host that was never reported down (not probed yet, or an up host with
    // a first loss) is not down: a "down" mail for it would be a false alarm. A down
    // host on its way back is changing too, and is still reminded of.
    if (h->eventState == kStateChanging && h->reportedState == kStateUp) continue;
    // A host whose user switched its down notifications off got no event mail, and
    // gets no reminder of it either.
    if (h->notifyDown == 0) continue;
    // An unreachable or flapping host sends no mail for its changes, nor reminders.
    if (h->eventState == kStateUnreachable || h->reportedState == kStateUnreachable || h->alerting.flapping != 0)
      continue;
    QueueMail(*h, *s, s->downMailSubject, s->downMailBody, now);
  }
}

void EventNotifier::OnMailDone() {
  if (workers_.mail == nullptr) return;
  LogMailOutcomes(workers_.mail->TakeOutcomes());
}

void EventNotifier::DigestTick() {
  if (!digest_.Pending()) return;
  std::vector<DigestMail> mails;
  digest_.TakeDue(clock_(), &mails);
  const Settings* s = currentSettings.get();
  if (s == nullptr) return;
  for (const DigestMail& m : mails) PushGroupMail(m.group, *s, m.subject, m.body, m.highPriority);
}

void EventNotifier::FlushDigests() {
  if (!digest_.Pending()) return;
  std::vector<DigestMail> mails;
  digest_.TakeAll(&mails);
  const Settings* s = currentSettings.get();
  if (s == nullptr) return;
  for (const DigestMail& m : mails) PushGroupMail(m.group, *s, m.subject, m.body, m.highPriority);
}

void EventNotifier::LogUnfinishedActions() {
  LogDroppedRuns();
  if (digest_.Pending()) {
    // The workers are gone: a digest still gathering can no longer be sent.
    std::vector<DigestMail> mails;
    digest_.TakeAll(&mails);
    const Settings* s = currentSettings.get();
    if (s != nullptr && LogsActions(*s)) {
      for (const DigestMail& m : mails) {
        WriteLogText("MAIL: FAILED ");
        WriteLogText(s->smtpServer + " " + m.subject + " (the program ended before the digest was sent)\r\n");
      }
    }
  }
  if (workers_.mail == nullptr) return;
  OnMailDone();
  LogMailOutcomes(workers_.mail->TakeUnsent());
}

void EventNotifier::LogMailOutcomes(const std::vector<MailOutcome>& outcomes) {
  const Settings* s = currentSettings.get();
  if (s == nullptr) return;
  for (const MailOutcome& o : outcomes) {
    if (o.result == kMailSent) {
      if (!LogsActions(*s)) continue;
      WriteLogText("MAIL: SENT ");
      WriteLogText(o.server + " " + o.subject + "\r\n");
      continue;
    }
    std::string reason = OneLine(o.reason);
    if (reason.empty()) reason = "failure code " + std::to_string(-o.result);
    TellMailFailure(*s, o.server + " " + o.subject + " (" + reason + ")");
  }
}

void EventNotifier::TellMailFailure(const Settings& s, const std::string& what) {
  if (LogsActions(s)) {
    WriteLogText("MAIL: FAILED ");
    WriteLogText(what + "\r\n");
  }
  // A mail that failed is told whether or not the log keeps action lines: the user
  // must learn that an alert did not go out.
  if (mailFailure_) mailFailure_("MAIL: FAILED " + what);
}

}  // namespace hw
