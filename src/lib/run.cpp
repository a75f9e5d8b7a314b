#include "lib/run.hpp"

#include <iostream>

namespace corvel {

int run(int, char**) {
  std::cerr << "corvel: no host could be started\n";
  return 1;
}

}  // namespace corvel
