#include "app/run.hpp"

// Without the window's libraries: a window start is handed to the window's program.
int main(int argc, char** argv) { return corvel::run(argc, argv, nullptr); }
