#include "engine/EngineActions.h"

#include "core/Messages.h"
#include "notify/EventLog.h"
#include "notify/EventNotifier.h"
#include "notify/Macros.h"
#include "notify/MailWorker.h"
#include "notify/MessageBoxWorker.h"
#include "notify/ProgramWorker.h"
#include "notify/SoundWorker.h"
#include "platform/ToneOutput.h"

namespace hw {

EngineActions::EngineActions(const EngineScreen& screen, bool silentSound, MessageTarget& window)
    : messages_(screen.messages) {
  if (silentSound) {
    tone_ = std::make_unique<SilentToneOutput>();
  } else {
    auto alsa = std::make_unique<AlsaToneOutput>();
    alsa->SetNoDeviceReport([this, &window](const std::string& why) {
      {
        std::lock_guard lock(noDeviceMutex_);
        noDevice_ = why;
      }
      window.Post(WM_SOUND_NO_DEVICE, 0, 0);
    });
    tone_ = std::move(alsa);
  }
  mail_ = std::make_unique<CMailWorker>();
  mail_->SetFailureWindow(&window);
  program_ = std::make_unique<CProgramWorker>();
  messageBox_ = std::make_unique<CMessageBoxWorker>(screen.messages, screen.boxes);
  sound_ = std::make_unique<CSoundWorker>(*tone_);
  notifier_ = std::make_unique<EventNotifier>(
      ActionWorkers{mail_.get(), program_.get(), messageBox_.get(), sound_.get()}, screen.events, 0);
  notifier_->SetMailFailureReport([this](const std::string& line) {
    if (messages_ != nullptr) messages_->ReportNotice(line);
  });
}

EngineActions::~EngineActions() {
  // Workers whose thread was let go at Join were released there; the rest have ended.
  eventLog.Close();
}

HostEventSink* EngineActions::Sink() { return notifier_.get(); }

void EngineActions::OpenLog() { OpenEventLog(messages_); }

void EngineActions::CloseLog() { eventLog.Close(); }

void EngineActions::ResumeWorkers() {
  mail_->Resume();
  program_->Resume();
  messageBox_->Resume();
  sound_->Resume();
}

void EngineActions::StopWorkers() {
  // Before the mail worker is told to stop: it sends what is queued until Join's limit.
  notifier_->FlushDigests();
  sound_->Stop();
  messageBox_->Stop();
  program_->Stop();
  mail_->Stop();
}

int EngineActions::JoinWorkers() {
  int kept = JoinEachOrKeep(mail_, program_, messageBox_, sound_);
  // The log still open: the runs dropped and every mail not sent get their lines (a
  // worker let go is kept, so the notifier's pointer to it holds).
  notifier_->LogUnfinishedActions();
  // A sound worker let go may still be playing on the tone output: keep it too.
  if (!sound_) (void)tone_.release();
  return kept;
}

void EngineActions::MinuteTick() { notifier_->MinuteTick(); }

void EngineActions::DigestTick() { notifier_->DigestTick(); }

void EngineActions::StopSound() {
  if (sound_) sound_->StopSound();
}

bool EngineActions::Handles(uint32_t message) const {
  return message == WM_MAIL_FAILED || message == WM_SOUND_NO_DEVICE;
}

LRESULT EngineActions::HandleMessage(uint32_t message, WPARAM, LPARAM) {
  if (message == WM_MAIL_FAILED) notifier_->OnMailDone();
  if (message == WM_SOUND_NO_DEVICE) {
    std::string why;
    {
      std::lock_guard lock(noDeviceMutex_);
      why = noDevice_;
    }
    WriteLogText("SOUND: ERROR " + FormatNow() + " " + why + "\r\n");
    if (messages_ != nullptr) messages_->ReportNotice(why);
  }
  return 0;
}

}  // namespace hw
