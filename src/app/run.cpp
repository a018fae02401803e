#include <cstdio>

#include "app/entry.hpp"
#include "app/version.hpp"

namespace pelmor::app {

// Until the shell arrives the program only says who it is.
int run() {
  std::printf("%s %s\n", kProductName, kVersion);
  return 0;
}

}  // namespace pelmor::app
