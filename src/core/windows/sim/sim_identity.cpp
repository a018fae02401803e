/*
 * Answers identity queries from a replaceable token. Each query asks for its fault first and then
 * works on a copy taken under the mutex, so the name and SID of one answer come from the same
 * token.
 */
#include "core/windows/sim/sim_identity.hpp"

namespace pelmor::windows::sim {

base::Result<WindowsUserIdentity, WindowsError> SimIdentity::current_user() {
  if (auto fault = faults_->take("identity.current_user", "")) return base::Unexpected(*fault);
  Token token = this->token();
  return WindowsUserIdentity{qualified_account_name(token.domain, token.account), token.sid};
}

base::Result<bool, WindowsError> SimIdentity::is_elevated() {
  if (auto fault = faults_->take("identity.is_elevated", "")) return base::Unexpected(*fault);
  return token().elevated;
}

void SimIdentity::set(Token token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

SimIdentity::Token SimIdentity::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

}  // namespace pelmor::windows::sim
