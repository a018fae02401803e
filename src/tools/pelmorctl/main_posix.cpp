/*
 * Hands the arguments after the program name, the standard streams and this platform's machine
 * opener to run, whose result becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/pelmorctl/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pelmor::tools::pelmorctl::run(args, std::cout, std::cerr,
                                       pelmor::tools::pelmorctl::open_platform_machine);
}
