#pragma once

// Opening a web address in the user's default browser. The program's opener hands a secure
// address to the desktop shell's user (ChildProcesses::shell_open with the shell's token), so the
// browser never runs with the program's elevated rights; tests put their own UrlOpener in the
// managed state to see which address would have been opened.

#include <memory>
#include <string_view>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::core {

// Trims the address; "URL cannot be empty", "Unsupported URL scheme for <address>" unless it
// begins with "https://" (exact, lower case), "Failed to open URL: <address> (no running desktop
// shell to open it as the signed-in user: <error>)" without a shell to lend its token, "Failed
// to open URL: <address>" when the shell refuses. All AppError::operation.
base::Result<void, AppError> open_url(windows::Machine& machine, std::string_view url);

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual base::Result<void, AppError> open(std::string_view url) = 0;
};

// open_url on a machine the caller keeps alive.
class MachineUrlOpener final : public UrlOpener {
 public:
  explicit MachineUrlOpener(std::shared_ptr<windows::Machine> machine)
      : machine_(std::move(machine)) {}
  base::Result<void, AppError> open(std::string_view url) override {
    return open_url(*machine_, url);
  }

 private:
  std::shared_ptr<windows::Machine> machine_;
};

}  // namespace pelmor::core
