#pragma once
// The few file-system steps that several parts need done the same careful way: a whole
// buffer written despite interrupted or short writes, a folder path made, and a file
// replaced so that a reader finds either the old file or the new one, never a cut-off
// mix. The failure's text (the system's own words, naming the path) comes back through
// `error`, which may be null.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace hw {

// Writes all `size` bytes to fd, retrying after EINTR and after short writes. false
// on failure with errno set (EIO when the file took no bytes without saying why).
bool WriteAll(int fd, const void* data, size_t size);

// Makes every missing folder of `dir` with `mode` (as mkdir -p, before the umask);
// folders that exist are left as they are.
bool MakeFolders(const std::string& dir, mode_t mode, std::string* error = nullptr);

// Replaces `path` by `size` bytes of `data` with exactly `mode`: written to a
// temporary file beside it, synced, then renamed over it. On failure the temporary
// file is removed and `path` is as it was.
bool ReplaceFile(const std::string& path, const void* data, size_t size, mode_t mode, std::string* error = nullptr);

// The file that replacing `path` may put its bytes in, in *target: `path` itself when
// nothing is there yet or a regular file is; the regular file a symbolic link (or a
// chain of them) ends at, so that the link stays a link. Anything else (a device, a
// named pipe, a socket, a folder, a link to one of these or to nothing) is refused with
// false: renaming a file over it would destroy it, which as root means a device node.
// A link is followed only as the kernel's protected links allow: in a sticky folder
// that anyone may write to, only the caller's own links and the folder owner's; a link
// of another user there is refused.
bool ReplaceableFile(const std::string& path, std::string* target, std::string* error = nullptr);

}  // namespace hw
