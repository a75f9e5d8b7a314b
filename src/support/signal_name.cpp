/*
 * Names a signal by the C library's abbreviation, else as an offset from SIGRTMIN, else by its
 * bare number.
 */
#include "support/signal_name.hpp"

#include <signal.h>
#include <string.h>

namespace corvel {

std::string signal_name(int signal) {
  // sigabbrev_np answers null for real-time and unknown numbers.
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  if (signal >= SIGRTMIN && signal <= SIGRTMAX)
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  return "signal " + std::to_string(signal);
}

}  // namespace corvel
