#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "core/windows/identity.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated process token: an elevated local administrator unless told otherwise.
//
// Fault calls: identity.current_user, identity.is_elevated (no subject).
class SimIdentity final : public Identity {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"identity.current_user",
                                                     "identity.is_elevated"};

  explicit SimIdentity(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<WindowsUserIdentity, WindowsError> current_user() override;
  base::Result<bool, WindowsError> is_elevated() override;

  struct Token {
    std::string domain = "DESKTOP-PELMOR";
    std::string account = "Player";
    std::string sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
    bool elevated = true;
    friend bool operator==(const Token&, const Token&) = default;
  };
  void set(Token token);
  Token token() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  Token token_;
};

}  // namespace pelmor::windows::sim
