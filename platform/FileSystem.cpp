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

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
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

bool ReplaceableFile(const std::string& path, std::string* target, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(error, path);
    *target = path;  // a new file
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    *target = path;
    return true;
  }
  if (!S_ISLNK(st.st_mode)) {
    if (error != nullptr) *error = path + " is " + KindOf(st.st_mode) + ", not a regular file";
    return false;
  }
  // The link's end, every link on the way resolved.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    if (error != nullptr) *error = path + " is a symbolic link to nothing (" + std::strerror(errno) + ")";
    return false;
  }
  std::string end = resolved;
  std::free(resolved);
  if (stat(end.c_str(), &st) != 0) return Fail(error, end);
  if (!S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = path + " is a symbolic link to " + end + ", " + KindOf(st.st_mode);
    return false;
  }
  *target = end;
  return true;
}

}  // namespace hw
