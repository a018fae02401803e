#include "core/account/session.hpp"
#include "features/auth/auth.hpp"

namespace pelmor::auth {

commands::InstallFailures install_auth(commands::CommandTable& table, commands::AppHandle& app) {
  account::auth_handle_of(app.state());
  commands::Registrar commands(table, "Auth task failed: ");
  return std::move(commands).failures();
}

}  // namespace pelmor::auth
