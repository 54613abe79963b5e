#include "ui/dialogs/NameLookupTask.h"

#include <QMetaObject>
#include <mutex>
#include <thread>

#include "platform/Resolver.h"

namespace hw {

// What the lookup thread and the task share. The thread posts its answer while holding
// the lock and only while task is set; the task clears it under the same lock before it
// goes away, so an answer is never posted to an object that no longer exists (and one
// already posted is dropped with the object's pending events).
struct NameLookupTask::Shared {
  std::mutex lock;
  NameLookupTask* task = nullptr;
};

NameLookupTask::NameLookupTask(NameLookup lookup, QObject* parent)
    : QObject(parent), lookup_(lookup ? std::move(lookup) : SystemLookup()) {}

NameLookupTask::~NameLookupTask() {
  if (shared_) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->task = nullptr;
  }
}

NameLookup NameLookupTask::SystemLookup() {
  return [](const std::string& name) -> uint32_t {
    uint32_t address = 0;
    return ResolveName(name, address) == kResolveOk ? address : 0;
  };
}

bool NameLookupTask::Start(const std::string& name) {
  if (running_) return false;
  running_ = true;
  // Each lookup gets its own shared part, so an abandoned earlier one cannot answer
  // for a later one.
  if (shared_) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->task = nullptr;
  }
  shared_ = std::make_shared<Shared>();
  shared_->task = this;
  std::thread([shared = shared_, lookup = lookup_, name] {
    const uint32_t address = lookup(name);
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->task == nullptr) return;
    NameLookupTask* task = shared->task;
    QMetaObject::invokeMethod(
        task,
        [task, address] {
          task->running_ = false;
          emit task->finished(address);
        },
        Qt::QueuedConnection);
  }).detach();
  return true;
}

}  // namespace hw
