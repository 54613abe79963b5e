#pragma once
// The hourly server lookup: looks up two configured server names and discards the
// answers. With empty names it looks nothing up.
#include <array>
#include <cstdint>
#include <string>

#include "probe/NameResolver.h"

namespace hw {

inline constexpr uint32_t kServerLookupPeriodMs = 3600000;

class CServerLookup : public CEventWorker {
 public:
  // names: the web server first, then the download server (from the settings).
  explicit CServerLookup(std::array<std::string, 2> names, ForwardLookup lookup = {});

  void Work() override;

 private:
  const std::array<std::string, 2> names_;
  ForwardLookup lookup_;
};

}  // namespace hw
