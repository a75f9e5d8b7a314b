/*
 * Adds to the calling thread's niceness by reading the present value first.
 */
#include "support/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvel {

void lower_this_thread(int niceness) {
  if (niceness <= 0) return;
  const auto self = static_cast<id_t>(::gettid());
  // A niceness of -1 is valid, so only errno shows failure.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  ::setpriority(PRIO_PROCESS, self, std::min(now + niceness, 19));
}

}  // namespace corvel
