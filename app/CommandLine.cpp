#include "app/CommandLine.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <utility>

#include "app/SettingsFields.h"
#include "config/ConfigImage.h"
#include "config/FileCommands.h"
#include "config/ImageStore.h"
#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/LineText.h"
#include "core/SettingRules.h"
#include "core/Settings.h"
#include "engine/History.h"
#include "engine/HistoryText.h"
#include "engine/InstanceSocket.h"
#include "engine/SavedConfiguration.h"
#include "platform/HistoryFile.h"
#include "platform/IcmpSocket.h"
#include "platform/InstanceLock.h"
#include "platform/KeyValueStore.h"
#include "platform/Resolver.h"
#include "platform/TracePath.h"
#include "probe/HostText.h"

namespace hw {
namespace {

struct Fail {
  int code;
  std::string text;
};

// The system's resolver for a host entered here: its first IPv4 and first IPv6 address;
// the resolver's own words in *error when it finds neither.
NameAnswer LookUpName(const std::string& name, std::string* error) {
  bool v4Found = false, v6Found = false;
  NameAnswer found;
  if (ResolveNameBoth(name, v4Found, found.ipv4, v6Found, found.ipv6, error) != kResolveOk) return {};
  if (!v4Found) found.ipv4 = 0;
  if (!v6Found) found.ipv6 = Ip6Address();
  return found;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// Why --add refused a target: the entry rule's words, then the reason a user can act on
// (the resolver's own text, or that numbers and dots are no IPv4 address), and for a
// full table the limit and the count.
std::string AddRefusal(int result, const std::string& target, const std::string& resolverError) {
  // The target as typed, with any control character shown escaped: a line break in it
  // must not make the refusal two lines.
  std::string text = std::string(HostEntryMessage(result)) + " (" + EscapeControls(target) + ")";
  if (result == kEntryBadHostName) {
    bool numeric = !target.empty() && target.find_first_not_of("0123456789.") == std::string::npos;
    if (numeric)
      text += ": not an IPv4 address";
    else if (!resolverError.empty())
      text += ": " + resolverError;
  } else if (result == kEntryTooMany) {
    text += ": at most " + std::to_string(kHostCapacity) + " hosts, and " + std::to_string(ListedHostCount()) +
            " are listed";
  }
  return text;
}

// The row (1 = the first, as --list numbers them) of another listed host that watches
// the same address or name as host, or 0.
uint32_t RowAlreadyListing(const HostRecord& host) {
  uint32_t row = 0, found = 0;
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    ++row;
    if (found != 0 || &h == &host) return;
    bool sameName = host.byHostName && h.byHostName && h.HostName() == host.HostName();
    bool sameAddress =
        !host.byHostName && !h.byHostName && h.IsIpv6() == host.IsIpv6() &&
        (host.IsIpv6() ? h.Ipv6Address() == host.Ipv6Address() : h.ipAddress.load() == host.ipAddress.load());
    if (sameName || sameAddress) found = row;
  });
  return found;
}

// The hosts of the list in row order, as --list numbers them (1 = the first row).
std::vector<HostRecord*> Rows() {
  std::vector<HostRecord*> rows;
  ForEachListedHost([&](uint32_t, HostRecord& h) { rows.push_back(&h); });
  return rows;
}

void ListHosts(std::ostream& out) {
  auto rows = Rows();
  if (rows.empty()) {
    out << "No hosts are configured. Add one with: hostwarden --add ADDRESS\n";
    return;
  }
  out << std::left << std::setw(6) << "ROW" << std::setw(34) << "ADDRESS / HOST NAME" << std::setw(20) << "NAME"
      << std::right << std::setw(9) << "INTERVAL" << std::setw(9) << "TIMEOUT" << std::setw(7) << "SIZE" << std::setw(7)
      << "GROUP"
      << "  NOTIFY  DESCRIPTION\n";
  int n = 0;
  for (HostRecord* h : rows) {
    std::string notify =
        std::string(h->notifyDown ? "D" : "-") + (h->notifyUp ? "U" : "-") + (h->IsSuspended() ? " S" : "");
    // A name from a reverse lookup or an old file may hold a line break: one host is
    // one line.
    out << std::left << std::setw(6) << ++n << std::setw(34) << EscapeControls(AddressText(*h)) << std::setw(20)
        << EscapeControls(h->name) << std::right << std::setw(9) << h->interval << std::setw(9) << h->timeout
        << std::setw(7) << h->packetSize << std::setw(7) << h->mailGroupId << "  " << std::left << std::setw(6)
        << notify << "  " << EscapeControls(h->description) << "\n";
  }
  out << n << (n == 1 ? " host\n" : " hosts\n");
}

// The listed hosts that ROW (1 = the first), ADDRESS or NAME (the name or host name)
// picks, as --remove picks them.
std::vector<HostRecord*> HostsMatching(const std::string& which) {
  auto rows = Rows();
  uint64_t n = 0;
  if (ParseNumber(which, rows.size(), n) && n >= 1) return {rows[n - 1]};
  std::vector<HostRecord*> found;
  for (HostRecord* h : rows) {
    if (which == DottedAddress(h->ipAddress.load()) || which == h->name ||
        (h->byHostName.load() && which == h->HostName()))
      found.push_back(h);
  }
  return found;
}

// What a host holds, as an entry that --edit changes.
HostEntry EntryOf(const HostRecord& h) {
  HostEntry e;
  e.name = h.name;
  e.description = h.description;
  e.mailGroupId = h.mailGroupId;
  e.highPriority = h.highPriority;
  e.interval = h.interval.load();
  e.timeout = h.timeout.load();
  e.packetSize = h.packetSize.load();
  e.notifyDown = h.notifyDown;
  e.notifyUp = h.notifyUp;
  e.resolveToName = h.resolveToName;
  e.byHostName = h.byHostName.load() != 0;
  e.hostName = h.HostName();
  e.ipAddress = h.ipAddress.load();
  return e;
}

// --rtt-limit and --parent, for --add and --edit.
struct AlertingOptions {
  bool rttSet = false;
  uint32_t rttLimitMs = 0;
  bool parentSet = false;
  std::string parent;  // the parent's identity; empty: none
};

// Reads --parent's HOST (ROW, ADDRESS or NAME of one listed host, or "none").
Fail ParentOption(const std::string& which, AlertingOptions& a) {
  a.parentSet = true;
  if (which == "none" || which.empty()) {
    a.parent.clear();
    return {kExitOk, {}};
  }
  auto found = HostsMatching(which);
  if (found.size() != 1)
    return {kExitBadInput, found.empty() ? "--parent: no host matches '" + which + "' (see --list)"
                                         : "--parent: '" + which + "' matches " + std::to_string(found.size()) +
                                               " hosts; name one by its row"};
  a.parent = HostIdentity(*found[0]);
  return {kExitOk, {}};
}

// Gives the hosts the options' fields; a loop of parents is refused before any host
// changes.
Fail ApplyAlerting(const std::vector<HostRecord*>& hosts, const AlertingOptions& a) {
  if (a.parentSet) {
    for (HostRecord* h : hosts)
      if (ParentMakesLoop(*h, a.parent)) return {kExitBadInput, ParentLoopMessage(*h, a.parent)};
  }
  for (HostRecord* h : hosts) {
    if (a.rttSet) h->alerting.rttLimitMs = a.rttLimitMs;
    if (a.parentSet) {
      h->alerting.parent = a.parent;
      h->alerting.parentCache = nullptr;
    }
  }
  return {kExitOk, {}};
}

// --add HOST [options]: reads the options after HOST into the entry. With `editing`,
// --edit's host: the options change it instead, and there is no HOST.
Fail AddHosts(const std::vector<std::string>& args, size_t i, std::ostream& out, HostRecord* editing = nullptr) {
  if (editing == nullptr && i >= args.size())
    return {kExitBadInput, args[0] + " needs a host: ADDRESS, HOSTNAME or FIRST-LAST"};
  std::string target = editing == nullptr ? args[i++] : std::string();
  HostEntry e = editing != nullptr ? EntryOf(*editing) : HostEntry{};
  if (editing == nullptr) e.highPriority = currentSettings->highPriorityMail ? 1 : 0;
  AlertingOptions alerting;
  for (; i < args.size(); ++i) {
    const std::string& opt = args[i];
    // The option's value, the next argument; null when there is none.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    uint64_t v = 0;
    if (opt == "--name" || opt == "--description") {
      const std::string* s = value();
      if (s == nullptr) return {kExitBadInput, opt + " needs a text"};
      (opt == "--name" ? e.name : e.description) = *s;
    } else if (opt == "--interval" || opt == "--timeout" || opt == "--packet-size" || opt == "--mail-group") {
      const std::string* s = value();
      uint64_t max = opt == "--mail-group"    ? 0xFFFF
                     : opt == "--packet-size" ? kMaxPacketSize
                     : opt == "--timeout"     ? kMaxTypedTimeoutMs
                                              : 0xFFFFFFFF;
      // Each with its unit, as the help names them.
      const char* unit = opt == "--packet-size" ? " bytes" : opt == "--mail-group" ? "" : " ms";
      uint64_t min = opt == "--packet-size" ? kMinPacketSize : 0;
      if (s == nullptr || !ParseNumber(*s, max, v) || v < min)
        return {kExitBadInput,
                opt + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) + unit};
      if (opt == "--interval") e.interval = static_cast<uint32_t>(v);
      if (opt == "--timeout") e.timeout = static_cast<uint32_t>(v);
      if (opt == "--packet-size") e.packetSize = static_cast<uint32_t>(v);
      if (opt == "--mail-group") e.mailGroupId = static_cast<uint16_t>(v);
    } else if (opt == "--family") {
      // Which of a name's addresses the host takes.
      const std::string* s = value();
      static const char* const kWords[] = {"ipv4-first", "ipv6-first", "ipv4-only", "ipv6-only"};
      bool known = false;
      for (uint8_t p = 0; s != nullptr && p < kAddressPreferenceCount; ++p) {
        if (*s == kWords[p]) {
          e.addressPreference = p;
          known = true;
        }
      }
      if (!known) return {kExitBadInput, opt + " needs ipv4-first, ipv6-first, ipv4-only or ipv6-only"};
    } else if (opt == "--resolve-name") {
      e.resolveToName = 1;
    } else if (opt == "--no-notify-down") {
      e.notifyDown = 0;
    } else if (opt == "--no-notify-up") {
      e.notifyUp = 0;
    } else if (opt == "--low-priority") {
      e.highPriority = 0;
    } else if (opt == "--high-priority") {
      e.highPriority = 1;
    } else if (opt == "--rtt-limit") {
      const std::string* s = value();
      if (s == nullptr || !ParseNumber(*s, kMaxRttLimitMs, v))
        return {kExitBadInput, opt + " needs a whole number from 0 to " + std::to_string(kMaxRttLimitMs) +
                                   " ms (0: the default rttLimitMs)"};
      alerting.rttSet = true;
      alerting.rttLimitMs = static_cast<uint32_t>(v);
    } else if (opt == "--parent") {
      const std::string* s = value();
      if (s == nullptr) return {kExitBadInput, opt + " needs a ROW, ADDRESS or NAME, or none"};
      if (Fail f = ParentOption(*s, alerting); f.code != kExitOk) return f;
    } else {
      return {kExitBadInput, "unknown option for " + args[0] + ": " + opt};
    }
  }
  if (editing != nullptr) {
    // The loop check comes first: a refused edit changes nothing.
    if (alerting.parentSet && ParentMakesLoop(*editing, alerting.parent))
      return {kExitBadInput, ParentLoopMessage(*editing, alerting.parent)};
    std::vector<std::string> warnings;
    // The destination stays: a host by name keeps the address it has, and is looked
    // up only when it has none yet.
    std::string resolverError;
    const NameLookup lookup = [&](const std::string& name) -> NameAnswer {
      if (uint32_t kept = editing->ipAddress.load(); kept != 0) return kept;
      if (editing->IsIpv6() && !editing->Ipv6Address().IsZero()) return {0, editing->Ipv6Address()};
      return LookUpName(name, &resolverError);
    };
    int r = ApplyHostEntry(0, e, lookup, editing, nullptr, &warnings);
    if (r != kEntryOk) return {kExitBadInput, AddRefusal(r, AddressText(*editing), resolverError)};
    ApplyAlerting({editing}, alerting);
    hostsChanged = true;
    for (const std::string& w : warnings) out << "warning: " << w << "\n";
    out << "changed " << AddressText(*editing) << "\n";
    return {kExitOk, {}};
  }
  size_t dash = target.find('-');
  // IPv6: an address, or a range FIRST-LAST within one /64.
  Ip6Address first6, last6;
  if (dash != std::string::npos && ParseIpv6Address(target.substr(0, dash), first6) &&
      ParseIpv6Address(target.substr(dash + 1), last6)) {
    int created = 0;
    std::vector<std::string> warnings;
    int r = AddHostRange6(0, first6, last6, e, &created, &warnings);
    if (r != kEntryOk) {
      std::string why = AddRefusal(r, target, {});
      const uint64_t span = first6.Low() > last6.Low() ? first6.Low() - last6.Low() : last6.Low() - first6.Low();
      if (r == kEntryBadAddress && first6.High() != last6.High()) why += ": a range stays within one /64";
      if (r == kEntryTooMany && span >= 65535)
        why = std::string(HostEntryMessage(r)) + " (" + target + "): a range holds at most 65535 addresses";
      return {kExitBadInput, why};
    }
    for (const std::string& w : warnings) out << "warning: " << w << "\n";
    if (last6 < first6) std::swap(first6, last6);
    out << "added " << created << " hosts, " << Ipv6AddressText(first6) << " to " << Ipv6AddressText(last6) << "\n";
    return {kExitOk, {}};
  }
  uint32_t first = 0, last = 0;
  if (dash != std::string::npos && ParseDottedAddress(target.substr(0, dash), first) &&
      ParseDottedAddress(target.substr(dash + 1), last)) {
    int created = 0;
    std::vector<std::string> warnings;
    int r = AddHostRange(0, first, last, e, &created, &warnings);
    if (r != kEntryOk) return {kExitBadInput, AddRefusal(r, target, {})};
    for (const std::string& w : warnings) out << "warning: " << w << "\n";
    if (alerting.rttSet || alerting.parentSet) {
      // The range is the new last rows.
      std::vector<HostRecord*> made;
      for (uint32_t row = RowCount - static_cast<uint32_t>(created); row < RowCount; ++row)
        made.push_back(HostAtRow(row));
      if (Fail f = ApplyAlerting(made, alerting); f.code != kExitOk) {
        const RowRange range{RowCount - static_cast<uint32_t>(created), RowCount - 1};
        DeleteRows({&range, 1});
        return f;
      }
    }
    if (ntohl(first) > ntohl(last)) std::swap(first, last);
    out << "added " << created << " hosts, " << DottedAddress(first) << " to " << DottedAddress(last) << "\n";
    return {kExitOk, {}};
  }
  uint32_t address = 0;
  if (ParseDottedAddress(target, address)) {
    e.ipAddress = address;
  } else if (ParseIpv6Address(target, e.ipv6Address)) {
    e.ipv6 = true;
  } else if (target.find(':') != std::string::npos) {
    // No host name holds a colon: this was meant as an IPv6 address or range.
    return {kExitBadInput, AddRefusal(kEntryBadAddress, target, {}) + ": not an IPv6 address"};
  } else {
    e.byHostName = true;
    e.hostName = target;
  }
  HostRecord* host = nullptr;
  std::vector<std::string> warnings;
  std::string resolverError;
  const NameLookup lookup = [&resolverError](const std::string& name) { return LookUpName(name, &resolverError); };
  int r = ApplyHostEntry(0, e, lookup, nullptr, &host, &warnings);
  if (r != kEntryOk) return {kExitBadInput, AddRefusal(r, target, resolverError)};
  if (Fail f = ApplyAlerting({host}, alerting); f.code != kExitOk) {
    const RowRange row{static_cast<uint32_t>(host->row), static_cast<uint32_t>(host->row)};
    DeleteRows({&row, 1});
    return f;
  }
  for (const std::string& w : warnings) out << "warning: " << w << "\n";
  out << "added " << AddressText(*host) << "\n";
  // The same address twice is allowed, as in the window; the user hears of it.
  if (uint32_t row = RowAlreadyListing(*host); row != 0) out << "note: already listed in row " << row << "\n";
  return {kExitOk, {}};
}

// --remove ROW|ADDRESS|NAME: marks the hosts deleted and closes the gap in the rows.
Fail RemoveHosts(const std::string& which, std::ostream& out) {
  auto rows = Rows();
  std::vector<RowRange> victims;
  uint64_t n = 0;
  if (ParseNumber(which, rows.size(), n) && n >= 1) {
    victims.push_back({static_cast<uint32_t>(rows[n - 1]->row), static_cast<uint32_t>(rows[n - 1]->row)});
  } else {
    for (HostRecord* h : rows) {
      std::string dotted = HostAddressText(*h);
      uint32_t row = static_cast<uint32_t>(h->row);
      // An IPv6 address matches in any of its forms.
      Ip6Address typed;
      if (h->IsIpv6() && ParseIpv6Address(which, typed) && typed == h->Ipv6Address()) dotted = which;
      if (which == dotted || which == h->name || (h->byHostName.load() && which == h->HostName()))
        victims.push_back({row, row});
    }
  }
  if (victims.empty()) return {kExitBadInput, "no host matches '" + which + "' (see --list)"};
  uint32_t removed = DeleteRows(victims);
  out << "removed " << removed << (removed == 1 ? " host\n" : " hosts\n");
  return {kExitOk, {}};
}

// The SMTP password and the listener's: read from standard input on "-", never shown.
bool IsPasswordSetting(const std::string& name) {
  const SettingField* f = FindSettingField(name);
  return f != nullptr && f->kind == SettingKind::kPassword;
}

Fail SetSettings(const std::vector<std::string>& args, size_t i, std::istream& in, std::ostream& out) {
  if (i >= args.size()) return {kExitBadInput, args[0] + " needs NAME=VALUE"};
  Settings changed = *currentSettings;  // all or nothing
  for (; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) return {kExitBadInput, args[0] + " needs NAME=VALUE, not '" + args[i] + "'"};
    std::string name = args[i].substr(0, eq), value = args[i].substr(eq + 1);
    // password=- (and webPassword=-) reads it from standard input, so that it stands
    // in no process list and no shell history.
    if (IsPasswordSetting(name) && value == "-" && !std::getline(in, value))
      return {kExitBadInput, name + "=- needs the password on standard input"};
    std::string error;
    if (!SetSettingsField(changed, name, value, &error)) return {kExitBadInput, name + ": " + error};
  }
  *currentSettings = changed;
  out << "settings changed\n";
  return {kExitOk, {}};
}

Fail GetSettings(const std::vector<std::string>& args, size_t i, std::ostream& out) {
  std::vector<std::string> names(args.begin() + static_cast<long>(i), args.end());
  if (names.empty()) names = SettingsFieldNames();
  for (const auto& name : names) {
    std::string value;
    if (!GetSettingsField(*currentSettings, name, value))
      return {kExitBadInput, "no setting named '" + name + "' (see --help for the names)"};
    if (IsPasswordSetting(name) && !value.empty()) value = "(set, not shown)";
    out << name << "=" << EscapeControls(value) << "\n";
  }
  return {kExitOk, {}};
}

// What a command does with the saved configuration. It decides whether the command
// takes the instance lock and what an unreadable store means to it.
enum class ConfigUse {
  kShows,     // reads it without the lock; an unreadable store shows the defaults
  kCopies,    // reads it without the lock; an unreadable store is refused, since
              // exporting the defaults over a good backup would lose it exactly when
              // it is needed
  kChanges,   // changes it under the lock; an unreadable store is refused, since the
              // change would be saved over it
  kReplaces,  // replaces it whole under the lock, so an unreadable store is no obstacle
};

// One run of a command: its arguments (args[0] is the command) and the store it uses.
struct CommandRun {
  const std::vector<std::string>& args;
  CommandLineContext& ctx;
  ImageStore& store;
};

struct Command {
  std::string name;
  std::string arguments;  // as --help shows them after the name
  std::string help;       // in the help column; "\n" continues there
  std::string details;    // lines below, shown as they stand
  ConfigUse use;
  Fail (*run)(CommandRun& run);
};

// A change made in memory reaches the store, or the command fails.
Fail Saved(const Fail& result, ImageStore& store) {
  if (result.code != kExitOk) return result;
  int r = SaveConfigImage(store);
  if (r != kConfigOk) return {kExitFailed, ConfigResultText(r, store.path(), store.error())};
  return result;
}

Fail RunList(CommandRun& run) {
  if (run.args.size() > 1) return {kExitBadInput, run.args[0] + " takes no arguments"};
  ListHosts(run.ctx.out);
  return {kExitOk, {}};
}

Fail RunGet(CommandRun& run) { return GetSettings(run.args, 1, run.ctx.out); }

Fail RunAdd(CommandRun& run) { return Saved(AddHosts(run.args, 1, run.ctx.out), run.store); }

// --suggest-parents: for every listed host, the last listed host on its path (the
// routers that answer requests whose time-to-live runs out). It only prints: --edit
// HOST --parent gives the parent.
Fail RunSuggestParents(CommandRun& run) {
  if (run.args.size() > 1) return {kExitBadInput, run.args[0] + " takes no arguments"};
  auto rows = Rows();
  uint32_t row = 0;
  for (HostRecord* h : rows) {
    ++row;
    const uint32_t address = h->ipAddress.load();
    std::vector<PathHop> hops;
    std::string error;
    if (address == 0) {
      run.ctx.out << row << " " << EscapeControls(AddressText(*h)) << ": no address\n";
      continue;
    }
    if (!TracePath(address, 16, 500, &hops, &error)) return {kExitNoIcmpSocket, "--suggest-parents: " + error};
    const HostRecord* parent = nullptr;
    for (const PathHop& hop : hops) {
      if (hop.address == 0 || hop.address == address) continue;
      for (HostRecord* other : rows)
        if (other != h && other->ipAddress.load() == hop.address) parent = other;
    }
    run.ctx.out << row << " " << EscapeControls(AddressText(*h)) << ": ";
    if (parent == nullptr) {
      run.ctx.out << "no listed host on its path\n";
    } else {
      uint32_t parentRow = 0;
      for (uint32_t i = 0; i < rows.size(); ++i)
        if (rows[i] == parent) parentRow = i + 1;
      run.ctx.out << "parent " << parentRow << " " << EscapeControls(HostIdentity(*parent))
                  << (h->alerting.parent == HostIdentity(*parent) ? " (given)" : "") << "\n";
    }
  }
  return {kExitOk, {}};
}

// --edit ROW|ADDRESS|NAME [options]: the options of --add change one host.
Fail RunEdit(CommandRun& run) {
  if (run.args.size() < 2 || run.args[1].empty())
    return {kExitBadInput, run.args[0] + " needs one ROW, ADDRESS or NAME, then the options of --add"};
  auto found = HostsMatching(run.args[1]);
  if (found.size() != 1)
    return {kExitBadInput, found.empty() ? "no host matches '" + run.args[1] + "' (see --list)"
                                         : "'" + run.args[1] + "' matches " + std::to_string(found.size()) +
                                               " hosts; name one by its row (see --list)"};
  return Saved(AddHosts(run.args, 2, run.ctx.out, found[0]), run.store);
}

Fail RunRemove(CommandRun& run) {
  // An empty argument would match every host without a name.
  if (run.args.size() != 2 || run.args[1].empty())
    return {kExitBadInput, run.args[0] + " needs one ROW, ADDRESS or NAME"};
  return Saved(RemoveHosts(run.args[1], run.ctx.out), run.store);
}

// --history HOST [--since DURATION] [--hours] [--csv]: the host's round-trip history,
// one line per minute or hour, read from its file while Hostwarden writes it.
bool ParseDuration(const std::string& text, int64_t& seconds) {
  if (text.size() < 2) return false;
  uint64_t n = 0;
  if (!ParseNumber(text.substr(0, text.size() - 1), 1000000, n)) return false;
  const char unit = text.back();
  const int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
  seconds = static_cast<int64_t>(n) * scale;
  return scale != 0;
}

Fail RunHistory(CommandRun& run) {
  const auto& args = run.args;
  if (args.size() < 2) return {kExitBadInput, "--history needs a ROW, ADDRESS or NAME"};
  int64_t since = 0;
  bool hours = false, csv = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--hours") {
      hours = true;
    } else if (args[i] == "--csv") {
      csv = true;
    } else if (args[i] == "--since" && i + 1 < args.size() && ParseDuration(args[i + 1], since)) {
      ++i;
    } else {
      return {kExitBadInput, "--history takes --since DURATION (as 90m, 30h, 10d), --hours and --csv"};
    }
  }
  const std::string& which = args[1];
  std::string identity;
  auto rows = Rows();
  uint64_t n = 0;
  if (ParseNumber(which, rows.size(), n) && n >= 1) {
    identity = HistoryIdentity(*rows[n - 1]);
  } else {
    for (HostRecord* h : rows) {
      if (which == DottedAddress(h->ipAddress.load()) || which == h->name ||
          (h->byHostName.load() && which == h->HostName()))
        identity = HistoryIdentity(*h);
    }
  }
  if (identity.empty()) identity = which;  // a host no longer listed may still have its file
  HistoryFile file;
  std::string error;
  int opened = file.OpenForReading(HistoryFilePath(DefaultHistoryFolder(), identity), &error);
  if (opened == kHistoryNotFound) return {kExitBadInput, "no round-trip history for '" + which + "'"};
  if (opened != kHistoryOpened) return {kExitFailed, error};
  const int64_t from = since > 0 ? static_cast<int64_t>(std::time(nullptr)) - since : 0;
  const auto entries = hours ? ReadHistoryHours(file, from) : file.ReadMinutes(from);
  run.ctx.out << HistoryText(entries, csv);
  return {kExitOk, {}};
}

Fail RunSet(CommandRun& run) { return Saved(SetSettings(run.args, 1, run.ctx.in, run.ctx.out), run.store); }

Fail RunNewTemplate(CommandRun& run) {
  if (run.args.size() > 1) return {kExitBadInput, run.args[0] + " takes no arguments"};
  int r = NewTemplate(run.store, nullptr);
  if (r != kConfigOk) return {kExitFailed, ConfigResultText(r, {}, run.store.error())};
  run.ctx.out << "configuration reset to the defaults, no hosts\n";
  return {kExitOk, {}};
}

// --import, --append and --export take exactly one FILE.
bool HasOneFile(const CommandRun& run) { return run.args.size() == 2 && !run.args[1].empty(); }

Fail NeedsOneFile(const CommandRun& run) { return {kExitBadInput, run.args[0] + " needs exactly one FILE"}; }

// --import and --append: they store the loaded configuration themselves.
Fail LoadFile(CommandRun& run, bool append, const char* done) {
  if (!HasOneFile(run)) return NeedsOneFile(run);
  const std::string& file = run.args[1];
  std::string error;
  std::vector<std::string> warnings;
  int r = append ? AppendConfigFile(file, run.store, nullptr, &error, &warnings)
                 : ImportConfigFile(file, run.store, nullptr, &error, &warnings);
  if (r != kConfigOk) {
    int code = r == kConfigNotSaved || r == kConfigTooLarge ? kExitFailed : kExitBadInput;
    return {code, ConfigResultText(r, file, error.empty() ? run.store.error() : error)};
  }
  // What the file held that the rules changed or that could not be read.
  for (const std::string& w : warnings) run.ctx.out << "warning: " << EscapeControls(w) << "\n";
  run.ctx.out << done << file << ": " << ListedHostCount() << " hosts now\n";
  return {kExitOk, {}};
}

Fail RunImport(CommandRun& run) { return LoadFile(run, false, "imported "); }

Fail RunAppend(CommandRun& run) { return LoadFile(run, true, "appended "); }

Fail RunExport(CommandRun& run) {
  if (!HasOneFile(run)) return NeedsOneFile(run);
  const std::string& file = run.args[1];
  std::string error, written;
  int r = ExportConfigFile(file, run.store, &error, &written);
  if (r != kConfigOk) return {kExitFailed, ConfigResultText(r, file, error.empty() ? run.store.error() : error)};
  run.ctx.out << "exported to " << file;
  if (written != file) run.ctx.out << " (a symbolic link: written to " << written << ")";
  const Settings* s = currentSettings.get();
  if (s != nullptr && s->password.empty() && !s->passwordUnreadable.empty())
    run.ctx.out << " (without the SMTP password, which could not be read: " << s->passwordUnreadable << ")\n";
  else
    run.ctx.out << " (it holds the SMTP password in the clear)\n";
  return {kExitOk, {}};
}

// The options of --add with the host rules they follow.
std::string AddOptionsHelp() {
  using std::to_string;
  return "      --name TEXT  --description TEXT  --interval MS (default " + to_string(kDefaultIntervalMs) +
         ", at least " + to_string(kMinIntervalMs) + ")\n      --timeout MS (default " + to_string(kDefaultTimeoutMs) +
         ")  --packet-size BYTES (" + to_string(kMinPacketSize) + " to " + to_string(kMaxPacketSize) + ", default " +
         to_string(kDefaultPacketSize) + ")\n      --mail-group ID (default " + to_string(HostEntry{}.mailGroupId) +
         ")  --resolve-name  --no-notify-down  --no-notify-up\n      --low-priority | --high-priority\n"
         "      --rtt-limit MS (0 to " +
         to_string(kMaxRttLimitMs) +
         "; 0: the setting rttLimitMs)  --parent ROW|ADDRESS|NAME|none\n"
         "      --family ipv4-first|ipv6-first|ipv4-only|ipv6-only (a HOSTNAME's addresses; default ipv4-first)\n";
}

// Every configuration command, in the order --help lists them.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"--add", "HOST [options]",
       "add ADDRESS, HOSTNAME or FIRST-LAST (a range of addresses);\nIPv4 or IPv6, an IPv6 range within one /64",
       AddOptionsHelp(), ConfigUse::kChanges, RunAdd},
      {"--edit", "HOST [options]", "change the listed host ROW, ADDRESS or NAME with the options of --add", "",
       ConfigUse::kChanges, RunEdit},
      {"--list", "", "the hosts, numbered by row", "", ConfigUse::kShows, RunList},
      {"--suggest-parents", "", "for each host, the last listed host on its path\n(needs the raw ICMP socket)", "",
       ConfigUse::kShows, RunSuggestParents},
      {"--remove", "ROW|ADDRESS|NAME", "", "", ConfigUse::kChanges, RunRemove},
      {"--set", "NAME=VALUE ...",
       "change settings (all or none); password=- and\nwebPassword=- read the password from standard input", "",
       ConfigUse::kChanges, RunSet},
      {"--get", "[NAME ...]", "show settings (all without a name)", "", ConfigUse::kShows, RunGet},
      {"--import", "FILE", "replace settings and hosts by a configuration file", "", ConfigUse::kReplaces, RunImport},
      {"--append", "FILE", "add a file's hosts and take its mail recipients", "", ConfigUse::kChanges, RunAppend},
      {"--export", "FILE",
       "write the configuration to a file (it holds the SMTP\npassword in the clear; it is created with mode 0600)", "",
       ConfigUse::kCopies, RunExport},
      {"--new-template", "", "default settings and no hosts", "", ConfigUse::kReplaces, RunNewTemplate},
      {"--history", "HOST [--since DURATION] [--hours] [--csv]",
       "the round-trip history of a ROW, ADDRESS or NAME, one line\nper minute (per hour with --hours); DURATION as "
       "90m, 30h, 10d",
       "", ConfigUse::kShows, RunHistory},
  };
  return commands;
}

bool IsStatusCommand(const std::vector<std::string>& args) { return !args.empty() && args[0] == "--status"; }

// --status: the running instance's own host table; it reads nothing of the store.
int ShowStatus(const std::vector<std::string>& args, CommandLineContext& ctx) {
  if (args.size() > 1) {
    ctx.err << "hostwarden: --status takes no arguments\n";
    return kExitBadInput;
  }
  std::string path = InstanceSocketPath(ctx.lockDir), answer, why;
  int asked = AskRunningInstance(path, kStatusRequest, &answer, &why);
  if (asked == kNoInstance) {
    ctx.err << "No Hostwarden instance is running (nothing answers at " << path << ")\n";
    // Without XDG_RUNTIME_DIR both ends fall back to a folder of their own: say which,
    // since an instance started with it set is looked for elsewhere.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (ctx.lockDir.empty() && (runtime == nullptr || runtime[0] != '/')) {
      ctx.err << "XDG_RUNTIME_DIR is not set, so --status looks in " << InstanceLock::DefaultDir()
              << "; an instance started with XDG_RUNTIME_DIR set listens in that folder instead\n";
    }
    return kExitNoInstance;
  }
  if (asked != kAnswered || answer.empty()) {
    ctx.err << "hostwarden: the running instance cannot be asked: "
            << (answer.empty() && why.empty() ? "no answer" : why) << "\n";
    return kExitFailed;
  }
  ctx.out << answer;
  return kExitOk;
}

bool IsCheckCommand(const std::vector<std::string>& args) { return !args.empty() && args[0] == "--check"; }

// --check: which ICMP socket this user may open here, and why the other may not. It
// touches neither the store nor a running instance.
int CheckIcmp(const std::vector<std::string>& args, CommandLineContext& ctx) {
  if (args.size() > 1) {
    ctx.err << "hostwarden: --check takes no arguments\n";
    return kExitBadInput;
  }
  IcmpTransportCheck check = CheckIcmpTransports();
  IcmpTransportCheck check6 = CheckIcmpTransports(AF_INET6);
  ctx.out << "raw socket (SOCK_RAW): " << check.rawStatus << "\n"
          << "ping socket (SOCK_DGRAM): " << check.datagramStatus << "\n"
          << "IPv6 raw socket (SOCK_RAW): " << check6.rawStatus << "\n"
          << "IPv6 ping socket (SOCK_DGRAM): " << check6.datagramStatus << "\n";
  // The IPv6 verdict: it decides nothing of the exit status, which is IPv4's.
  if (check6.rawOpens || check6.datagramOpens) {
    ctx.out << "Hostwarden probes IPv6 hosts over the "
            << IcmpTransportName(check6.rawOpens ? IcmpTransport::kRaw : IcmpTransport::kDatagram) << "\n";
  } else {
    ctx.out << "No IPv6 host is probed: " << check6.errorText << "\n";
  }
  if (!check.rawOpens && !check.datagramOpens) {
    ctx.err << "hostwarden: " << check.errorText << "\n";
    return kExitNoIcmpSocket;
  }
  ctx.out << "Hostwarden probes over the "
          << IcmpTransportName(check.rawOpens ? IcmpTransport::kRaw : IcmpTransport::kDatagram) << "\n";
  return kExitOk;
}

const Command* FindCommand(const std::vector<std::string>& args) {
  if (args.empty()) return nullptr;
  for (const Command& c : Commands())
    if (args[0] == c.name) return &c;
  return nullptr;
}

}  // namespace

std::string UsageText() {
  // The help column: the usage of a command that reaches it goes on a line of its own.
  constexpr size_t kHelpColumn = 25;
  std::ostringstream u;
  u << "Usage: hostwarden [--headless]\n"
       "       hostwarden --status\n"
       "       hostwarden --check\n"
       "       hostwarden COMMAND ...\n\n"
       "Without a command Hostwarden starts and watches the saved hosts (--headless: without\n"
       "windows, printing events to standard output; it ends on Ctrl+C, SIGTERM or\n"
       "SIGHUP). --status asks the running Hostwarden, headless or on the desktop, for\n"
       "its hosts: state, requests sent, replies received, loss rate and round-trip times.\n"
       "--check tells which ICMP socket may be opened here: the raw one needs root or\n"
       "CAP_NET_RAW, the ping socket a group of the user in net.ipv4.ping_group_range.\n"
       "Where neither may, nothing is probed: --check and --headless end with status 6,\n"
       "the window says so in its status bar.\n\n"
       "Commands on the saved configuration (refused while Hostwarden runs):\n";
  for (const Command& c : Commands()) {
    std::string line = "  " + c.name + (c.arguments.empty() ? "" : " " + c.arguments);
    if (!c.help.empty()) {
      line += line.size() < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                        : "\n" + std::string(kHelpColumn, ' ');
      for (char ch : c.help) line += ch == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, ch);
    }
    u << line << "\n" << c.details;
  }
  u << "  --help, --version\n\n"
       "Setting names:";
  int col = 100;
  for (const auto& name : SettingsFieldNames()) {
    if (col + name.size() > 80) {
      u << "\n ";
      col = 1;
    }
    u << " " << name;
    col += static_cast<int>(name.size()) + 1;
  }
  u << "\n  recipients=ADDRESS:GROUP,ADDRESS:GROUP,... sets the whole mail recipient table.\n\n"
       "The configuration is kept in "
    << KeyValueStore::DefaultPath() << "\n(below $XDG_CONFIG_HOME, default ~/.config). More in: man hostwarden\n";
  return u.str();
}

bool IsConfigCommand(const std::vector<std::string>& args) {
  return FindCommand(args) != nullptr || IsStatusCommand(args) || IsCheckCommand(args);
}

int RunConfigCommand(const std::vector<std::string>& args, CommandLineContext& ctx) {
  if (IsStatusCommand(args)) return ShowStatus(args, ctx);
  if (IsCheckCommand(args)) return CheckIcmp(args, ctx);
  const Command* command = FindCommand(args);
  if (command == nullptr) {
    ctx.err << "hostwarden: unknown command" << (args.empty() ? "" : " " + args[0]) << "\n"
            << "Try hostwarden --help\n";
    return kExitBadInput;
  }
  const bool reads = command->use == ConfigUse::kShows || command->use == ConfigUse::kCopies;

  InstanceLock lock;
  if (!reads) {
    // Another change of the command line is waited for briefly; a running instance is not.
    InstanceLock::Result held = lock.Acquire(ctx.lockDir, ctx.storePath, InstanceLock::kCommand);
    if (held == InstanceLock::kHeldElsewhere) {
      ctx.err << "hostwarden: Hostwarden is running"
              << (lock.holderPid() > 0 ? " (pid " + std::to_string(lock.holderPid()) + ")" : std::string())
              << "; stop it first, or it would overwrite this change with its own configuration when it exits. "
                 "Nothing was changed.\n";
      return kExitInstanceRuns;
    }
    if (held == InstanceLock::kFailed) {
      ctx.err << "hostwarden: " << lock.error() << ". Nothing was changed.\n";
      return kExitFailed;
    }
  }

  ImageStore store(ctx.storePath);
  std::string detail;
  int loaded = LoadSavedConfiguration(store, &detail);
  if (loaded == kSavedLocked) {
    // Not even the defaults: they would be taken for the saved configuration.
    ctx.err << "hostwarden: " << detail << ". Nothing was read or changed; try again.\n";
    return kExitFailed;
  }
  if (loaded == kSavedUnreadable && command->use == ConfigUse::kShows) {
    // The defaults shown with success would pass for the saved configuration.
    ctx.err << "hostwarden: " << detail
            << ". Nothing is shown; hostwarden --import FILE or --new-template sets it aside (renamed) and starts "
               "over\n";
    return kExitStoreUnreadable;
  }
  if (loaded == kSavedUnreadable && command->use == ConfigUse::kReplaces) {
    // Replaced, but not written over: what may still be recovered from it stays.
    std::string aside = DamagedStoreName(store.path(), std::time(nullptr)), why;
    if (!SetDamagedStoreAside(store, aside, &why)) {
      ctx.err << "hostwarden: " << detail << "; " << why << ". Nothing was changed.\n";
      return kExitStoreUnreadable;
    }
    ctx.err << "hostwarden: " << detail << "; it is kept as " << aside << "\n";
  } else if (loaded == kSavedUnreadable && command->use != ConfigUse::kReplaces) {
    ctx.err << "hostwarden: " << detail
            << ". Nothing was changed; --import a saved file or --new-template to start "
               "over.\n";
    return kExitFailed;
  }
  if (loaded == kSavedLoaded && !detail.empty()) ctx.err << "hostwarden: " << detail << "\n";

  // What the command says goes out only when it succeeded: "added ..." before a save
  // that failed would tell of a change that was not kept.
  std::ostringstream said;
  CommandLineContext buffered{ctx.in, said, ctx.err, ctx.storePath, ctx.lockDir};
  CommandRun run{args, buffered, store};
  Fail result = command->run(run);
  if (result.code != kExitOk) {
    ctx.err << "hostwarden: " << result.text << "\n";
    return result.code;
  }
  ctx.out << said.str();
  return result.code;
}

}  // namespace hw
