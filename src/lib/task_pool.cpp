#include "lib/task_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvel {

unsigned TaskPool::default_threads() {
  // Some handlers block on the file system; keep a few threads even on small machines.
  return std::max(4u, std::thread::hardware_concurrency());
}

namespace {

// Linux keeps a niceness per thread: this one's own, relative to where the program runs.
// Lowering one's priority needs no right; a failure leaves the thread as it was.
void lower_this_thread(int niceness) {
  if (niceness <= 0) return;
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  ::setpriority(PRIO_PROCESS, self, std::min(now + niceness, 19));
}

}  // namespace

TaskPool::TaskPool(unsigned threads, int niceness) : guard_(boost::asio::make_work_guard(io_)) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this, niceness] {
      lower_this_thread(niceness);
      io_.run();
    });
  }
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace corvel
