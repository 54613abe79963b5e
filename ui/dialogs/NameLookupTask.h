#pragma once
// A host name looked up away from the window thread. The resolver can take many seconds
// (an unreachable name server is asked again and again); on the window thread that
// would freeze every window and also stop all probing, because the probe worker waits
// for the window thread at the start of each pass. The lookup runs on a thread of its
// own and its answer comes back on the window thread as the signal finished.
//
// A lookup cannot be stopped once it runs. Destroying the task (the dialog was
// cancelled) only drops the answer; the thread ends by itself when the resolver returns.
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "core/HostEntry.h"

namespace hw {

class NameLookupTask : public QObject {
  Q_OBJECT
 public:
  // lookup: how names are resolved (tests give their own); empty means the system's
  // resolver (its first IPv4 and first IPv6 address).
  explicit NameLookupTask(NameLookup lookup = {}, QObject* parent = nullptr);
  ~NameLookupTask() override;

  // Starts looking up name; false when a lookup is already running.
  bool Start(const std::string& name);
  bool running() const { return running_; }

  // The system's resolver as a NameLookup: the first IPv4 and the first IPv6 address.
  static NameLookup SystemLookup();

 signals:
  // The addresses found; neither when the name was not found.
  void finished(const hw::NameAnswer& found);

 private:
  struct Shared;
  NameLookup lookup_;
  std::shared_ptr<Shared> shared_;
  bool running_ = false;
};

}  // namespace hw
