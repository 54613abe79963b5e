#pragma once
// The engine's notification side: the event log, the four action workers with their
// tone output, and the notifier that raises events and runs the minute tasks.
#include <memory>
#include <mutex>
#include <string>

#include "engine/Engine.h"

namespace hw {

class CMailWorker;
class CProgramWorker;
class CMessageBoxWorker;
class CSoundWorker;
class EventNotifier;
class ToneOutput;

class EngineActions {
 public:
  EngineActions(const EngineScreen& screen, bool silentSound, MessageTarget& window);
  ~EngineActions();

  HostEventSink* Sink();
  CMailWorker* mailWorker() { return mail_.get(); }
  // (Re)opens the event log named by the settings; a failure is shown to the user.
  void OpenLog();
  void CloseLog();
  // Creation order: mail, program, message box, sound.
  void ResumeWorkers();
  // Stop order: sound, message box, program, mail. Join order: mail, program, message
  // box, sound; a worker that did not end is kept (its thread may still use it).
  void StopWorkers();
  // Returns how many workers had to be kept with their thread.
  int JoinWorkers();
  void MinuteTick();
  void DigestTick();
  void StopSound();
  bool Handles(uint32_t message) const;
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam);

 private:
  UserMessages* messages_;
  std::mutex noDeviceMutex_;
  std::string noDevice_;  // why the alarm is not heard, set once by the sound worker
  std::unique_ptr<ToneOutput> tone_;
  std::unique_ptr<CMailWorker> mail_;
  std::unique_ptr<CProgramWorker> program_;
  std::unique_ptr<CMessageBoxWorker> messageBox_;
  std::unique_ptr<CSoundWorker> sound_;
  std::unique_ptr<EventNotifier> notifier_;
};

}  // namespace hw
