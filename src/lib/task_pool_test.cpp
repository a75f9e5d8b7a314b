/*
 * Checks that a pool's workers run at the caller's niceness plus the amount asked for, capped at
 * 19, and that the caller's own thread is left as it was.
 */
#include "lib/task_pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <future>

namespace corvel {
namespace {

// On Linux each thread has its own niceness, so the thread's id is passed here, not the process's.
int niceness_of_this_thread() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(TaskPool, ItsThreadsRunAsFarBelowTheCallerAsAskedAndNoFurtherThanTheFloor) {
  const int own = niceness_of_this_thread();
  const struct {
    int asked;
    int expected;
  } cases[] = {{0, own}, {TaskPool::kOutputReaderNiceness, std::min(own + TaskPool::kOutputReaderNiceness, 19)},
               {40, 19}};
  for (const auto& c : cases) {
    TaskPool pool(2, c.asked);
    for (int i = 0; i < 4; ++i) {
      std::promise<int> seen;
      boost::asio::post(pool.executor(), [&] { seen.set_value(niceness_of_this_thread()); });
      EXPECT_EQ(seen.get_future().get(), c.expected) << "asked " << c.asked;
    }
  }
  EXPECT_EQ(niceness_of_this_thread(), own) << "the caller's own thread keeps its priority";
}

}  // namespace
}  // namespace corvel
