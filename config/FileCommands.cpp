#include "config/FileCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "config/ConfigImage.h"
#include "core/HostGroup.h"

namespace hw {

namespace {

void SetDetail(std::string* detail, const std::string& text) {
  if (detail != nullptr) *detail = text;
}

std::string SystemText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reading a file and the image after a successful parse: the view is rebuilt and the
// new image stored.
ConfigResult FinishLoad(ImageStore& store, ConfigView* view, std::string* detail) {
  if (view != nullptr) view->ReloadRows();
  ConfigResult r = SaveConfigImage(store);
  if (r == kConfigNotSaved) {
    SetDetail(detail, store.error());
    hostsChanged = true;  // the loaded configuration is in force: the exit tries again
  }
  return r;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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

ConfigResult ReadConfigFile(const std::string& path, uint32_t* length, std::string* detail) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer forever. Only
  // regular files are read, and those read the same either way.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetDetail(detail, std::strerror(errno));
    return kConfigCannotOpen;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetDetail(detail, std::strerror(errno));
    close(fd);
    return kConfigCannotOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    SetDetail(detail, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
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
      if (n < 0) SetDetail(detail, std::strerror(errno));
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done < want) return kConfigShortRead;
  *length = static_cast<uint32_t>(want);
  return kConfigOk;
}

ConfigResult ImportConfigFile(const std::string& path, ImageStore& store, ConfigView* view, std::string* detail) {
  uint32_t length = 0;
  ConfigResult r = ReadConfigFile(path, &length, detail);
  if (r != kConfigOk) return r;
  if (!currentSettings) currentSettings = std::make_unique<Settings>();
  r = ParseConfigImage(configImage.data(), length, *currentSettings, *currentSettings, true);
  if (r != kConfigOk) return r;
  configImageLength = length;
  return FinishLoad(store, view, detail);
}

ConfigResult AppendConfigFile(const std::string& path, ImageStore& store, ConfigView* view, std::string* detail) {
  uint32_t length = 0;
  ConfigResult r = ReadConfigFile(path, &length, detail);
  if (r != kConfigOk) return r;
  if (!currentSettings) currentSettings = std::make_unique<Settings>();
  // Blocks A and B of the file are read into a default record and dropped.
  auto dropped = std::make_unique<Settings>();
  r = ParseConfigImage(configImage.data(), length, *dropped, *currentSettings, false);
  if (r != kConfigOk) return r;
  configImageLength = length;
  return FinishLoad(store, view, detail);
}

ConfigResult ExportConfigFile(const std::string& path, ImageStore& store, std::string* detail) {
  ConfigResult saved = SaveConfigImageIfChanged(store);
  if (saved == kConfigTooLarge) return saved;
  std::string temp = path + ".XXXXXX";
  // mkstemp makes the file 0600: it holds the password in the clear.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetDetail(detail, SystemText("cannot create a file beside " + path));
    return kConfigCannotWrite;
  }
  bool ok = WriteAll(fd, configImage.data(), configImageLength) && fsync(fd) == 0;
  std::string why = ok ? std::string() : SystemText("cannot write " + temp);
  if (close(fd) != 0 && ok) {
    ok = false;
    why = SystemText("cannot write " + temp);
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    why = SystemText("cannot replace " + path);
  }
  if (!ok) {
    unlink(temp.c_str());
    SetDetail(detail, why);
    return kConfigCannotWrite;
  }
  if (saved == kConfigNotSaved) SetDetail(detail, store.error());
  return saved;
}

}  // namespace hw
