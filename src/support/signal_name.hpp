#pragma once
#include <string>

namespace corvel {

/// "SIGSEGV" for 11; "SIGRTMIN+2" and "signal 99" where no short name exists.
std::string signal_name(int signal);

}  // namespace corvel
