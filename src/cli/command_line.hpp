#pragma once
#include <string_view>

namespace corvel::cli {

/// Whether a first argument names one of the command line's verbs.
bool is_verb(std::string_view word);

/// Runs a verb against the running program of this store: `argv[0]` is the verb. Returns the
/// exit code: 0 done, 1 a service failed or a call was refused, 2 a bad name or usage, 3 no
/// program running, 124 a wait that timed out.
int run_verb(int argc, char** argv);

}  // namespace corvel::cli
