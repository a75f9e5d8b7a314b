#pragma once

namespace corvel {

/// Starts the program: host, shared state, dispatcher, event loop. Returns the exit code.
int run(int argc, char** argv);

}  // namespace corvel
