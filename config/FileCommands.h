#pragma once
// The file commands of the main window without their dialogs: the file name comes in
// as chosen. New Template, Import and Import & Append run only while probing is
// stopped (the windows enable them so); Export runs at any time. All of it runs on
// the window thread.
#include <string>
#include <vector>

#include "config/ConfigResult.h"
#include "config/ImageStore.h"

namespace hw {

// The host list, as the file commands need it rebuilt.
class ConfigView {
 public:
  virtual ~ConfigView() = default;
  virtual void RemoveAllRows() = 0;  // before the host table is emptied
  virtual void ReloadRows() = 0;     // after hosts were loaded: rebuild every row
};

// WriteConfigImage into configImage, then SaveImageToRegistry. kConfigTooLarge or
// kConfigNotSaved (store.error() says why) when the image did not reach the store.
ConfigResult SaveConfigImage(ImageStore& store);

// Exit and Export: writes the image; stores it when hostsChanged is set and clears the
// flag. A save that fails leaves the flag set, so the next exit tries again.
ConfigResult SaveConfigImageIfChanged(ImageStore& store);

// New Template: default settings, an empty host table, the default image stored.
// hostsChanged, the log file and probing are left as they are.
ConfigResult NewTemplate(ImageStore& store, ConfigView* view);

// Import: the file's settings and hosts replace the current ones; the settings it does
// not carry (fields its version lacks, the extension's settings of a file without one)
// keep their current values, and a warning names those that are not their defaults. kConfigCannotOpen, kConfigTooLong,
// kConfigShortRead, kConfigUnknownTag and kConfigDamaged change nothing;
// kConfigTooLarge and kConfigNotSaved mean the file is in force but not stored.
// warnings (when given) receives the lines the user must read about a file that was
// taken: what it holds that could not be read, or was changed to fit the rules.
ConfigResult ImportConfigFile(const std::string& path, ImageStore& store, ConfigView* view,
                              std::string* error = nullptr, std::vector<std::string>* warnings = nullptr);

// Import & Append: the file's hosts are added after the current ones and its
// recipient table replaces the current one; every other setting of it is dropped.
// Results and warnings as ImportConfigFile.
ConfigResult AppendConfigFile(const std::string& path, ImageStore& store, ConfigView* view,
                              std::string* error = nullptr, std::vector<std::string>* warnings = nullptr);

// Export: the current image (password in the clear, since another machine must read
// it) to `path`, mode 0600, through ReplaceFile, so a failed Export never leaves a
// cut-off file in place of an earlier one. A path that exists and is no regular file
// is refused; through a symbolic link only a regular file is written, and *writtenTo
// (when given) names the file written, so that the caller can say where it went.
// kConfigCannotWrite (error says why), kConfigTooLarge, or kConfigNotSaved when the
// file was written but the changed image did not reach the store.
ConfigResult ExportConfigFile(const std::string& path, ImageStore& store, std::string* error = nullptr,
                              std::string* writtenTo = nullptr);

// Reads a whole configuration file into configImage; sets *length. Results:
// kConfigOk, kConfigCannotOpen, kConfigTooLong, kConfigShortRead.
ConfigResult ReadConfigFile(const std::string& path, uint32_t* length, std::string* error = nullptr);

}  // namespace hw
