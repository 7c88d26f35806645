// The entry point of the test programs: libcurl is started once, before any test or thread of a test uses it, then
// the tests run. A libcurl that cannot start fails the whole program rather than each network test on its own.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/curl_transfer.hpp"

int main(int argc, char** argv) {
  if (!platform::start_curl()) {
    std::fprintf(stderr, "libcurl could not be started\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
