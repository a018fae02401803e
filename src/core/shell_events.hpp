#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/events.hpp"
#include "core/windows/shell.hpp"

namespace pelmor::core {

// The program's events go to every window's web view through the shell.
class ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(windows::Shell& shell) : shell_(shell) {}

  base::Result<void, std::string> emit(std::string_view name, std::string payload) override {
    auto delivered = shell_.emit_to_all(name, payload);
    if (!delivered) return base::Unexpected(delivered.error().display());
    return {};
  }

 private:
  windows::Shell& shell_;
};

}  // namespace pelmor::core
