// The updates tests' entry point. The updater runs each transfer in a child
// that is the running program started again (on Linux): here, this test
// program, which must then do the transfer instead of running the tests.

#include <gtest/gtest.h>

#include "desktop/updater/http.hpp"

int main(int argc, char** argv) {
  if (auto code = zarn::desktop::updater::serve_transfer_if_asked(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
