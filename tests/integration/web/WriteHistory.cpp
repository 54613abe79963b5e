// Writes two days of minutes and 400 days of hours of a lossy host far away into the
// history of IDENTITY in FOLDER, the newest minute just ended, as the history writer
// would have: the status page's browser test draws them.
// Usage: hw_write_history FOLDER IDENTITY
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tests/support/SyntheticHistory.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER IDENTITY\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (!hw::test::WriteSyntheticHistory(argv[1], argv[2], hw::test::HostKind::kLossy, now / 60 * 60 - 60)) {
    std::fprintf(stderr, "cannot write the history of %s into %s\n", argv[2], argv[1]);
    return 1;
  }
  return 0;
}
