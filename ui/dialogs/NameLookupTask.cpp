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
  return [](const std::string& name) -> NameAnswer {
    bool v4Found = false, v6Found = false;
    NameAnswer found;
    if (ResolveNameBoth(name, v4Found, found.ipv4, v6Found, found.ipv6) != kResolveOk) return {};
    if (!v4Found) found.ipv4 = 0;
    if (!v6Found) found.ipv6 = Ip6Address();
    return found;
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
    const NameAnswer found = lookup(name);
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->task == nullptr) return;
    NameLookupTask* task = shared->task;
    QMetaObject::invokeMethod(
        task,
        [task, found] {
          task->running_ = false;
          emit task->finished(found);
        },
        Qt::QueuedConnection);
  }).detach();
  return true;
}

}  // namespace hw
