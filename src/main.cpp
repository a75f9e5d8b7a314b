#include "app/run.hpp"

int main(int argc, char** argv) { return corvel::run(argc, argv); }
