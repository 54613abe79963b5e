#pragma once
// The configuration image: the settings record followed by the host table, in the one
// byte format that the exported files and the stored copy share. Four versions exist,
// told apart by the tag that opens the image; only "KALVENV26" is written.
//
// Every reader parses into temporaries first and checks the whole image (as far as it
// will read hosts) before it changes anything, so a damaged image leaves the settings,
// the recipient table and the host table exactly as they were.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/ConfigResult.h"
#include "core/HostList.h"  // hostsChanged
#include "core/Settings.h"

namespace hw {

inline constexpr size_t kConfigImageSize = 8388608;  // 8 MiB

// The one image buffer of the process: the image last written, or last read from the
// store or from a file. configImageLength bytes of it are in use.
extern std::array<uint8_t, kConfigImageSize> configImage;
extern uint32_t configImageLength;

enum class ImageVersion { kV1, kV21, kV25, kV26 };  // "KALVEN", "KALVENV21", "KALVENV25", "KALVENV26"

// The version of a tag, compared byte for byte; false for any other text.
bool VersionOfTag(const std::string& tag, ImageVersion* version);

// Serialises currentSettings and the rows of host group 0 (list order, deleted hosts
// left out) as a "KALVENV26" image, followed by the extension when a setting of it is
// not its default. Returns the length and sets configImageLength, or
// kConfigTooLarge when the image does not fit capacity; configImageLength is then
// unchanged and the buffer's content is undefined.
int64_t WriteConfigImage(uint8_t* buffer, size_t capacity);

// Parses an image. The settings go to `settings`; the recipients (the recipient table
// of version 26, or the legacy list of addresses that the older versions kept among
// the notification settings) go to the recipient table of `recipients`, which may be
// the same record. clearHosts: ClearHosts before the hosts are read. Hosts are added
// to group 0 until it is full. Returns kConfigOk, kConfigUnknownTag or
// kConfigDamaged; on a refusal nothing has changed.
//
// The fixed layout decides: whatever follows the last host record never refuses an
// image. The extension after the hosts (config/ConfigExtension.h) goes to `settings`
// when it is whole; one that begins like the extension but is cut off or damaged is
// ignored, its settings take their defaults and warnings gets kExtensionUnreadable.
// Settings that the image does not carry (the extension's without one, version 21's in
// a "KALVEN" image) keep their values; those that are not their defaults are named in
// a warning, so the user knows which of them the file did not set.
// `use` says what of the extension is taken:
// - kAll: its settings and the hosts' fields;
// - kHostFields: only the hosts' own fields (how each is addressed, its round-trip limit
//   and parent); its settings are read and dropped. Import & Append reads so, since it
//   drops the file's settings but not what its hosts are;
// - kNone: the fixed layout alone, as a reader that knows no extension does: whatever
//   follows the hosts is ignored and the extension's settings stay as they were.
// The settings (with kAll), the recipients and the hosts that go into force follow the
// entry rules as a loaded configuration does (ApplyLoadedSettingRules,
// ApplyLoadedHostRules). Lines for the user go to warnings (when given), in order.
enum class ExtensionUse { kAll, kHostFields, kNone };
ConfigResult ParseConfigImage(const uint8_t* data, size_t size, Settings& settings, Settings& recipients,
                              bool clearHosts, ExtensionUse use = ExtensionUse::kAll,
                              std::vector<std::string>* warnings = nullptr);

// The warning of an extension that begins like one but cannot be read.
inline constexpr const char* kExtensionUnreadable =
    "the settings after the hosts could not be read; their defaults are used";
// The same when only the hosts' fields are taken from it (Import & Append).
inline constexpr const char* kExtensionHostFieldsUnreadable =
    "the host fields after the hosts could not be read; the appended hosts have their defaults";

// Start-up: parses the first configImageLength bytes of configImage into
// currentSettings and a cleared host table; then, when a log file is named, calls
// openEventLog with its name (it may be empty). kConfigTooLong when the length passes
// 8 MiB, else as ParseConfigImage.
ConfigResult LoadStartupImage(const std::function<void(const std::string&)>& openEventLog = {},
                              std::vector<std::string>* warnings = nullptr);

// Where the password field of the notification settings stands in an image: [begin,
// end) are the bytes of the whole string field. false for an unknown tag or a cut-off
// image.
bool FindPasswordField(const uint8_t* data, size_t size, size_t* begin, size_t* end, std::string* password);

}  // namespace hw
