/*
 * Checks each of the three forms signal_name can answer with.
 */
#include "support/signal_name.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace corvel {
namespace {

TEST(SignalName, ShortNamesAndTheirFallbacks) {
  EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
  EXPECT_EQ(signal_name(SIGRTMIN), "SIGRTMIN");
  EXPECT_EQ(signal_name(SIGRTMIN + 2), "SIGRTMIN+2");
  // 200 lies above SIGRTMAX, so it passes both earlier branches.
  EXPECT_EQ(signal_name(200), "signal 200");
}

}  // namespace
}  // namespace corvel
