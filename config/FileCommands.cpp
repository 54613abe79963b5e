#include "config/FileCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "config/ConfigImage.h"
#include "core/HostGroup.h"
#include "platform/FileSystem.h"

namespace hw {

namespace {

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Reading a file and the image after a successful parse: the view is rebuilt and the
// new image stored.
ConfigResult FinishLoad(ImageStore& store, ConfigView* view, std::string* error) {
  if (view != nullptr) view->ReloadRows();
  ConfigResult r = SaveConfigImage(store);
  if (r == kConfigNotSaved) {
    SetError(error, store.error());
    hostsChanged = true;  // the loaded configuration is in force: the exit tries again
  }
  return r;
}

}  // namespace

ConfigResult SaveConfigImage(ImageStore& store) {
  int64_t length = WriteConfigImage(configImage.data(), configImage.size());
  if (length < 0) return kConfigTooLarge;
  return store.SaveImageToRegistry(configImage.data(), static_cast<uint32_t>(length)) == 1 ? kConfigOk
                                                                                           : kConfigNotSaved;
}

ConfigResult SaveConfigImageIfChanged(ImageStore& store) {
  int64_t length = WriteConfigImage(configImage.data(), configImage.size());
  if (length < 0) return kConfigTooLarge;
  if (!hostsChanged) return kConfigOk;
  hostsChanged = false;
  if (store.SaveImageToRegistry(configImage.data(), static_cast<uint32_t>(length)) != 1) {
    hostsChanged = true;
    return kConfigNotSaved;
  }
  return kConfigOk;
}

ConfigResult NewTemplate(ImageStore& store, ConfigView* view) {
  currentSettings = std::make_unique<Settings>();
  if (view != nullptr) view->RemoveAllRows();
  ClearHosts(0);
  ConfigResult r = SaveConfigImage(store);
  if (r == kConfigNotSaved) hostsChanged = true;  // the exit tries again
  return r;
}

ConfigResult ReadConfigFile(const std::string& path, uint32_t* length, std::string* error) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer forever. Only
  // regular files are read, and those read the same either way.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetError(error, std::strerror(errno));
    return kConfigCannotOpen;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetError(error, std::strerror(errno));
    close(fd);
    return kConfigCannotOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    close(fd);
    return kConfigCannotOpen;
  }
  if (static_cast<uint64_t>(st.st_size) > kConfigImageSize) {
    close(fd);
    return kConfigTooLong;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size_t want = static_cast<size_t>(st.st_size);
  size_t done = 0;
  while (done < want) {
    ssize_t n = read(fd, configImage.data() + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) SetError(error, std::strerror(errno));
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done < want) return kConfigShortRead;
  *length = static_cast<uint32_t>(want);
  return kConfigOk;
}

ConfigResult ImportConfigFile(const std::string& path, ImageStore& store, ConfigView* view, std::string* error,
                              std::vector<std::string>* warnings) {
  uint32_t length = 0;
  ConfigResult r = ReadConfigFile(path, &length, error);
  if (r != kConfigOk) return r;
  if (!currentSettings) currentSettings = std::make_unique<Settings>();
  r = ParseConfigImage(configImage.data(), length, *currentSettings, *currentSettings, true, ExtensionUse::kAll,
                       warnings);
  if (r != kConfigOk) return r;
  configImageLength = length;
  return FinishLoad(store, view, error);
}

ConfigResult AppendConfigFile(const std::string& path, ImageStore& store, ConfigView* view, std::string* error,
                              std::vector<std::string>* warnings) {
  uint32_t length = 0;
  ConfigResult r = ReadConfigFile(path, &length, error);
  if (r != kConfigOk) return r;
  if (!currentSettings) currentSettings = std::make_unique<Settings>();
  // Every other setting of the file is read into a default record and dropped.
  auto dropped = std::make_unique<Settings>();
  r = ParseConfigImage(configImage.data(), length, *dropped, *currentSettings, false, ExtensionUse::kHostFields,
                       warnings);
  if (r != kConfigOk) return r;
  configImageLength = length;
  return FinishLoad(store, view, error);
}

ConfigResult ExportConfigFile(const std::string& path, ImageStore& store, std::string* error, std::string* writtenTo) {
  // Refused before anything is touched: a device, a named pipe or what a link points
  // at that is no regular file would be destroyed by the rename.
  std::string target;
  if (!ReplaceableFile(path, &target, error)) return kConfigCannotWrite;
  ConfigResult saved = SaveConfigImageIfChanged(store);
  if (saved == kConfigTooLarge) return saved;
  // 0600: the file holds the password in the clear.
  if (!ReplaceFile(target, configImage.data(), configImageLength, 0600, error)) return kConfigCannotWrite;
  if (writtenTo != nullptr) *writtenTo = target;
  if (saved == kConfigNotSaved) SetError(error, store.error());
  return saved;
}

}  // namespace hw
