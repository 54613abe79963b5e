#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hw {

namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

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
  // The links are walked here one by one, never through realpath(): each is checked
  // the way the kernel checks the links it follows itself, whatever
  // fs.protected_symlinks says, so that a link another user planted in a folder that
  // anyone may write to (such as /tmp) cannot point root's Export at a file of root's.
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return Fail(error, at);
      if (hops > 0) {
        if (error != nullptr) *error = path + " is a symbolic link to nothing (" + std::strerror(errno) + ")";
        return false;
      }
      *target = path;  // a new file
      return true;
    }
    if (S_ISREG(st.st_mode)) {
      *target = at;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (error != nullptr) {
        *error = hops == 0 ? path + " is " + KindOf(st.st_mode) + ", not a regular file"
                           : path + " is a symbolic link to " + at + ", " + KindOf(st.st_mode);
      }
      return false;
    }
    if (hops == kMaxLinks) {
      errno = ELOOP;
      return Fail(error, path);
    }
    size_t slash = at.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) return Fail(error, folder);
    const bool shared = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (shared && st.st_uid != geteuid() && st.st_uid != dir.st_uid) {
      if (error != nullptr) {
        *error = at + " is a symbolic link of another user (uid " + std::to_string(st.st_uid) + ") in " + folder +
                 ", a folder that anyone may write to: it is not followed";
      }
      return false;
    }
    std::string next(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlink(at.c_str(), next.data(), next.size());
    if (n < 0) return Fail(error, at);
    if (static_cast<size_t>(n) >= next.size()) {  // changed while it was read
      errno = EAGAIN;
      return Fail(error, at);
    }
    next.resize(static_cast<size_t>(n));
    // A relative link names its end from the link's own folder.
    at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
  }
}

}  // namespace hw
