/*
 * Checks that the completion of an unawaited coroutine hands its owner the text of what ended it,
 * for a task that returns, throws a std::exception or throws an int.
 */
#include "support/background_task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvel {
namespace {

boost::asio::awaitable<void> task(int outcome) {
  if (outcome == 1) throw std::runtime_error("pipe vanished");
  if (outcome == 2) throw 42;
  co_return;
}

TEST(ReportFailure, TellsTheOwnerWhatEndedAnUnawaitedTask) {
  struct Case {
    int outcome;
    std::vector<std::string> told;
  };
  const Case cases[] = {{0, {}}, {1, {"pipe vanished"}}, {2, {"an exception that is not a std::exception"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    boost::asio::io_context io;
    std::vector<std::string> told;
    boost::asio::co_spawn(io, task(c.outcome), ReportFailure("test task", [&](const std::string& t) { told.push_back(t); }));
    // Returns once the task and its completion have run, so `told` is final before it is compared.
    io.run();
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
}  // namespace corvel
