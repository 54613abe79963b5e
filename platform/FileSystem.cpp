#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hw {

namespace {

bool Fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool MakeFolders(const std::string& dir, mode_t mode, std::string* error) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return Fail(error, "cannot create " + part);
  }
  return true;
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, mode_t mode, std::string* error) {
  // Beside the file, so that the rename stays within one file system and is atomic.
  std::string temp = path + ".XXXXXX";
  // mkostemp makes the file 0600, so nothing else can read it before its mode is set.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create a file beside " + path);
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data, size) && fsync(fd) == 0;
  if (!ok) Fail(error, "cannot write " + temp);
  if (close(fd) != 0 && ok) ok = Fail(error, "cannot write " + temp);
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = Fail(error, "cannot replace " + path);
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace hw
