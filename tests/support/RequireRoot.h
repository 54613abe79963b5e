#pragma once
// Tests that need raw sockets or network namespaces skip without root, saying why;
// with HOSTWARDEN_REQUIRE_ROOT_TESTS=1 (set by CI) the skip becomes a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#define HW_REQUIRE_ROOT()                                                                     \
  do {                                                                                        \
    if (geteuid() != 0) {                                                                     \
      const char* req = std::getenv("HOSTWARDEN_REQUIRE_ROOT_TESTS");                         \
      if (req != nullptr && std::strcmp(req, "1") == 0) {                                     \
        FAIL() << "this test needs root (raw sockets, namespaces) and CI requires it to run"; \
      }                                                                                       \
      GTEST_SKIP() << "needs root for raw sockets and network namespaces";                    \
    }                                                                                         \
  } while (0)
