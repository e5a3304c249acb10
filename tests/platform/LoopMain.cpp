// The platform's own event loop, so the timers are tested on every system.
#include <gtest/gtest.h>

#include "platform/EventLoop.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
