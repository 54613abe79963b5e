#include "app/CommandLine.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <utility>

#include "app/SavedConfiguration.h"
#include "app/SettingsFields.h"
#include "config/ConfigImage.h"
#include "config/FileCommands.h"
#include "config/ImageStore.h"
#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Settings.h"
#include "platform/InstanceLock.h"
#include "platform/Resolver.h"
#include "probe/HostText.h"

namespace hw {
namespace {

const char* const kCommands[] = {"--add",    "--list",   "--remove", "--set",         "--get",
                                 "--import", "--append", "--export", "--new-template"};

bool IsCommand(const std::string& arg) {
  for (const char* c : kCommands)
    if (arg == c) return true;
  return false;
}

struct Fail {
  int code;
  std::string text;
};

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

uint32_t LookupName(const std::string& name) {
  uint32_t address = 0;
  return ResolveName(name, address) == kResolveOk ? address : 0;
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
    std::string notify = std::string(h->notifyDown ? "D" : "-") + (h->notifyUp ? "U" : "-") +
                         ((h->options & kHostOptionSuspended) ? " S" : "");
    out << std::left << std::setw(6) << ++n << std::setw(34) << AddressText(*h) << std::setw(20) << h->name
        << std::right << std::setw(9) << h->interval << std::setw(9) << h->timeout << std::setw(7) << h->packetSize
        << std::setw(7) << h->mailGroupId << "  " << std::left << std::setw(6) << notify << "  " << h->description
        << "\n";
  }
  out << n << (n == 1 ? " host\n" : " hosts\n");
}

// --add HOST [options]: reads the options after HOST into the entry.
Fail AddHosts(const std::vector<std::string>& args, size_t i, std::ostream& out) {
  if (i >= args.size()) return {kExitBadInput, "--add needs a host: ADDRESS, HOSTNAME or FIRST-LAST"};
  std::string target = args[i++];
  HostEntry e;
  e.highPriority = currentSettings->highPriorityMail ? 1 : 0;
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
      uint64_t max = opt == "--mail-group" ? 0xFFFF : opt == "--packet-size" ? kMaxPacketSize : 0xFFFFFFFF;
      if (s == nullptr || !ParseNumber(*s, max, v))
        return {kExitBadInput, opt + " needs a whole number from 0 to " + std::to_string(max)};
      if (opt == "--packet-size" && v < kMinPacketSize)
        return {kExitBadInput, "--packet-size must be at least " + std::to_string(kMinPacketSize)};
      if (opt == "--interval") e.interval = static_cast<uint32_t>(v);
      if (opt == "--timeout") e.timeout = static_cast<uint32_t>(v);
      if (opt == "--packet-size") e.packetSize = static_cast<uint32_t>(v);
      if (opt == "--mail-group") e.mailGroupId = static_cast<uint16_t>(v);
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
    } else {
      return {kExitBadInput, "unknown option for --add: " + opt};
    }
  }
  size_t dash = target.find('-');
  uint32_t first = 0, last = 0;
  if (dash != std::string::npos && ParseDottedAddress(target.substr(0, dash), first) &&
      ParseDottedAddress(target.substr(dash + 1), last)) {
    int created = 0;
    int r = AddHostRange(0, first, last, e, &created);
    if (r != kEntryOk) return {kExitBadInput, std::string(HostEntryMessage(r)) + " (" + target + ")"};
    if (ntohl(first) > ntohl(last)) std::swap(first, last);
    out << "added " << created << " hosts, " << DottedAddress(first) << " to " << DottedAddress(last) << "\n";
    return {kExitOk, {}};
  }
  uint32_t address = 0;
  if (ParseDottedAddress(target, address)) {
    e.ipAddress = address;
  } else {
    e.byHostName = true;
    e.hostName = target;
  }
  HostRecord* host = nullptr;
  int r = ApplyHostEntry(0, e, LookupName, nullptr, &host);
  if (r != kEntryOk) return {kExitBadInput, std::string(HostEntryMessage(r)) + " (" + target + ")"};
  out << "added " << AddressText(*host) << "\n";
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
      std::string dotted = DottedAddress(h->ipAddress.load());
      uint32_t row = static_cast<uint32_t>(h->row);
      if (which == dotted || which == h->name || (h->byHostName.load() && which == h->HostName()))
        victims.push_back({row, row});
    }
  }
  if (victims.empty()) return {kExitBadInput, "no host matches '" + which + "' (see --list)"};
  uint32_t removed = DeleteRows(victims);
  out << "removed " << removed << (removed == 1 ? " host\n" : " hosts\n");
  return {kExitOk, {}};
}

Fail SetSettings(const std::vector<std::string>& args, size_t i, std::istream& in, std::ostream& out) {
  if (i >= args.size()) return {kExitBadInput, "--set needs NAME=VALUE"};
  Settings changed = *currentSettings;  // all or nothing
  for (; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) return {kExitBadInput, "--set needs NAME=VALUE, not '" + args[i] + "'"};
    std::string name = args[i].substr(0, eq), value = args[i].substr(eq + 1);
    // password=- reads it from standard input, so that it stands in no process list
    // and no shell history.
    if (name == "password" && value == "-" && !std::getline(in, value))
      return {kExitBadInput, "password=- needs the password on standard input"};
    std::string error;
    if (!SetSettingsField(changed, name, value, error)) return {kExitBadInput, name + ": " + error};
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
    if (name == "password" && !value.empty()) value = "(set, not shown)";
    std::string shown;
    for (char c : value) shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    out << name << "=" << shown << "\n";
  }
  return {kExitOk, {}};
}

}  // namespace

std::string UsageText() {
  std::ostringstream u;
  u << "Usage: hostwarden [--headless]\n"
       "       hostwarden COMMAND ...\n\n"
       "Without a command Hostwarden starts and watches the saved hosts (--headless: without\n"
       "windows, printing events to standard output; it ends on Ctrl+C or SIGTERM).\n\n"
       "Commands on the saved configuration (refused while Hostwarden runs):\n"
       "  --add HOST [options]   add ADDRESS, HOSTNAME or FIRST-LAST (a range of addresses)\n"
       "      --name TEXT  --description TEXT  --interval MS (default 1000, at least 50)\n"
       "      --timeout MS (default 2000)  --packet-size BYTES (12 to 65500, default 12)\n"
       "      --mail-group ID (default 0)  --resolve-name  --no-notify-down  --no-notify-up\n"
       "      --low-priority | --high-priority\n"
       "  --list                 the hosts, numbered by row\n"
       "  --remove ROW|ADDRESS|NAME\n"
       "  --set NAME=VALUE ...   change settings (all or none); password=- reads the\n"
       "                         password from standard input\n"
       "  --get [NAME ...]       show settings (all without a name)\n"
       "  --import FILE          replace settings and hosts by a configuration file\n"
       "  --append FILE          add a file's hosts and take its mail recipients\n"
       "  --export FILE          write the configuration to a file (it holds the SMTP\n"
       "                         password in the clear; it is created with mode 0600)\n"
       "  --new-template         default settings and no hosts\n"
       "  --help, --version\n\n"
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
  u << "\n  recipients=ADDRESS:GROUP,ADDRESS:GROUP,... sets the whole mail recipient table.\n";
  return u.str();
}

bool IsConfigCommand(const std::vector<std::string>& args) { return !args.empty() && IsCommand(args[0]); }

int RunConfigCommand(const std::vector<std::string>& args, CommandLineContext& ctx) {
  if (args.empty() || !IsCommand(args[0])) {
    ctx.err << "hostwarden: unknown command" << (args.empty() ? "" : " " + args[0]) << "\n"
            << "Try hostwarden --help\n";
    return kExitBadInput;
  }
  const std::string& command = args[0];
  const bool reads = command == "--list" || command == "--get" || command == "--export";

  InstanceLock lock;
  if (!reads) {
    InstanceLock::Result held = lock.Acquire(ctx.lockDir);
    if (held == InstanceLock::kHeldElsewhere) {
      ctx.err << "hostwarden: Hostwarden is running; stop it first, or it would overwrite this change with its "
                 "own configuration when it exits. Nothing was changed.\n";
      return kExitInstanceRuns;
    }
    if (held == InstanceLock::kFailed) {
      ctx.err << "hostwarden: " << lock.error() << "\n";
      return kExitFailed;
    }
  }

  ImageStore store(ctx.storePath);
  std::string detail;
  int loaded = LoadSavedConfiguration(store, &detail);
  // Exporting the defaults over a good backup would lose it exactly when it is needed.
  bool refuses = command == "--export" || (!reads && command != "--new-template" && command != "--import");
  if (loaded == kSavedUnreadable && refuses) {
    ctx.err << "hostwarden: " << detail
            << ". Nothing was changed; --import a saved file or --new-template to start "
               "over.\n";
    return kExitFailed;
  }
  if (loaded == kSavedUnreadable && reads) ctx.err << "hostwarden: " << detail << "; showing the defaults\n";
  if (loaded == kSavedLoaded && !detail.empty()) ctx.err << "hostwarden: " << detail << "\n";

  Fail result{kExitOk, {}};
  bool save = false;
  std::string file = args.size() > 1 ? args[1] : std::string();
  auto needFile = [&]() -> bool {
    if (args.size() == 2 && !file.empty()) return true;
    result = {kExitBadInput, command + " needs exactly one FILE"};
    return false;
  };

  if (command == "--list") {
    if (args.size() > 1)
      result = {kExitBadInput, "--list takes no arguments"};
    else
      ListHosts(ctx.out);
  } else if (command == "--get") {
    result = GetSettings(args, 1, ctx.out);
  } else if (command == "--add") {
    result = AddHosts(args, 1, ctx.out);
    save = result.code == kExitOk;
  } else if (command == "--remove") {
    if (args.size() != 2)
      result = {kExitBadInput, "--remove needs one ROW, ADDRESS or NAME"};
    else
      result = RemoveHosts(args[1], ctx.out);
    save = result.code == kExitOk;
  } else if (command == "--set") {
    result = SetSettings(args, 1, ctx.in, ctx.out);
    save = result.code == kExitOk;
  } else if (command == "--new-template") {
    if (args.size() > 1) {
      result = {kExitBadInput, "--new-template takes no arguments"};
    } else {
      int r = NewTemplate(store, nullptr);
      if (r != kConfigOk)
        result = {kExitFailed, ConfigResultText(r, {}, store.error())};
      else
        ctx.out << "configuration reset to the defaults, no hosts\n";
    }
  } else if (command == "--import" || command == "--append") {
    if (needFile()) {
      std::string why;
      int r = command == "--import" ? ImportConfigFile(file, store, nullptr, &why)
                                    : AppendConfigFile(file, store, nullptr, &why);
      if (r != kConfigOk) {
        int code = r == kConfigNotSaved || r == kConfigTooLarge ? kExitFailed : kExitBadInput;
        result = {code, ConfigResultText(r, file, why.empty() ? store.error() : why)};
      } else {
        ctx.out << (command == "--import" ? "imported " : "appended ") << file << ": " << Rows().size()
                << " hosts now\n";
      }
    }
  } else if (command == "--export") {
    if (needFile()) {
      std::string why;
      int r = ExportConfigFile(file, store, &why);
      if (r != kConfigOk)
        result = {kExitFailed, ConfigResultText(r, file, why.empty() ? store.error() : why)};
      else
        ctx.out << "exported to " << file << " (it holds the SMTP password in the clear)\n";
    }
  }

  if (result.code == kExitOk && save) {
    int r = SaveConfigImage(store);
    if (r != kConfigOk) result = {kExitFailed, ConfigResultText(r, store.path(), store.error())};
  }
  if (result.code != kExitOk) ctx.err << "hostwarden: " << result.text << "\n";
  return result.code;
}

}  // namespace hw
