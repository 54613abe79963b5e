#pragma once
// What follows when a host settles on a new reported state: the event row and its log
// line, then the notifications the settings and the host's switches allow, in the fixed
// order mail, program, message box, sound, each with its log line. Also the minute
// tasks: the summary block and the repeated down mails. Window thread only; the
// workers carry the actions out on their own threads.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/ViewInterfaces.h"
#include "mail/MailRequest.h"
#include "notify/MailDigest.h"

namespace hw {

class CMailWorker;
struct MailOutcome;
class CProgramWorker;
class CMessageBoxWorker;
class CSoundWorker;
struct Settings;

// The four action workers; a missing one refuses its requests.
struct ActionWorkers {
  CMailWorker* mail = nullptr;
  CProgramWorker* program = nullptr;
  CMessageBoxWorker* messageBox = nullptr;
  CSoundWorker* sound = nullptr;
};

class EventNotifier : public HostEventSink {
 public:
  using Clock = std::function<std::time_t()>;

  // events may be null (no list is shown). groupIndex is the host table of the minute
  // tasks (hostGroups entry).
  EventNotifier(ActionWorkers workers, EventList* events, int groupIndex = 0);

  // AddEvent, then the host's notifications with the macros replaced.
  void OnHostEvent(HostRecord& host) override;

  // The event row and, when enabled, the event line, from one clock reading. Returns 0.
  int AddEvent(const HostRecord& host);

  // The minute tick of the frame's timer: the count of program runs dropped since the
  // last line ("EXEC: DROPPED "), WriteSummary, then RepeatDownMails.
  void MinuteTick();
  // The summary block, when logSummary is set and the log is open.
  void WriteSummary();
  // Counts a minute; when repeatMailInterval is reached, queues the down mail again for
  // every host that is not up and whose down notifications are on.
  void RepeatDownMails();

  // WM_MAIL_FAILED: logs what became of the queued mails: "MAIL: SENT " for a mail
  // delivered, "MAIL: FAILED " with the reason for one that could not be sent.
  void OnMailDone();
  // About once a second: the mail digests that are due go to the mail queue.
  void DigestTick();
  // The program closes: every digest still gathering goes to the mail queue now, due
  // or not, so that the mail worker may still send it before it is stopped.
  void FlushDigests();
  // At the end of the program, after the workers were joined or let go: the count of
  // program runs dropped and not logged yet, the mail outcomes not logged yet, then a
  // "MAIL: FAILED " line for each mail not sent.
  void LogUnfinishedActions();
  // Told each "MAIL: FAILED ..." line (without its line end) on the window thread,
  // whether or not the log keeps action lines: the headless output and the status bar.
  void SetMailFailureReport(std::function<void(const std::string&)> report) { mailFailure_ = std::move(report); }

  // The clock of event times and "<DATE TIME>"; tests fix it.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // Minutes counted since the repeated mails were last due.
  uint32_t mailRepeatTicks = 0;

 private:
  int AddEvent(const HostRecord& host, std::time_t now);
  void QueueMail(const HostRecord& host, const Settings& settings, std::string subject, std::string body,
                 std::time_t now);
  void PushGroupMail(uint16_t mailGroupId, const Settings& settings, const std::string& subject,
                     const std::string& body, uint16_t highPriority);
  void LogMailOutcomes(const std::vector<MailOutcome>& outcomes);
  void TellMailFailure(const Settings& s, const std::string& what);
  std::function<void(const std::string&)> mailFailure_;
  void QueueProgram(const HostRecord& host, const Settings& settings, std::time_t now);
  void LogDroppedRuns();

  ActionWorkers workers_;
  EventList* events_;
  const int groupIndex_;
  Clock clock_;
  // The recipients of one mail, gathered here so that a mail does not build a table.
  std::array<std::string, kMaxMailRecipients> recipients_{};
  // Program runs the full queue refused since the last "EXEC: DROPPED " line.
  uint64_t droppedRuns_ = 0;
  // The events of each mail group gathered while mailDigest is on.
  MailDigest digest_;
};

}  // namespace hw
