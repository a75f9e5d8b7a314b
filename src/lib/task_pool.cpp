#include "lib/task_pool.hpp"

#include <algorithm>

#include "support/thread_priority.hpp"

namespace corvel {

unsigned TaskPool::default_threads() {
  // Some handlers block on the file system; keep a few threads even on small machines.
  return std::max(4u, std::thread::hardware_concurrency());
}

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
