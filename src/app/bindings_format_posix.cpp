/*
 * Runs the formatter as a child process and waits for it, so the file is no longer changing when
 * the caller goes on.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "app/bindings.hpp"

extern char** environ;

namespace pelmor::app {

void run_bindings_formatter(const std::string& path) {
  std::string program = "prettier";
  std::string write = "--write";
  std::string target = path;
  // argv takes non-const pointers, hence the local strings.
  char* argv[] = {program.data(), write.data(), target.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "prettier", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  (void)waitpid(child, &status, 0);
}

}  // namespace pelmor::app
