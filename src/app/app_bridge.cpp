/*
 * Builds the bridge by wrapping the shell context in two callbacks, one that answers permission
 * checks and one that serves pages, and handing both over with the program's identity.
 */
#include "app/app_bridge.hpp"

#include <utility>

#include "app/permission_set.hpp"
#include "shell/embedded_assets.hpp"

namespace pelmor::app {

std::unique_ptr<bridge::Bridge> make_app_bridge(
    const commands::CommandTable& table, commands::AppHandle app, windows::Shell& shell,
    const ShellContext& context, std::function<void(std::function<void()>)> post_to_main) {
  // Both callbacks copy this pointer and read the context at each call, long after this function
  // has returned. That is why the context must outlive the bridge.
  const ShellContext* shared = &context;
  bridge::PermissionCheck check = [shared](const bridge::BuiltInCall& call) {
    return check_permission(shared->authority,
                            PermissionCall{call.command, call.window, call.webview,
                                           call.local ? CallOrigin::kLocal : CallOrigin::kRemote});
  };
  bridge::AssetServer assets = [shared](std::string_view path) {
    return assets::serve_asset(shared->assets, shared->config.security.csp,
                               shared->config.security.headers, path);
  };
  // Product name, version and identifier are read once, here, and not through the pointer.
  bridge::AppIdentity identity{context.config.product_name, context.config.version,
                               context.config.identifier};
  return std::make_unique<bridge::Bridge>(table, app, shell, std::move(check), std::move(assets),
                                          std::move(identity), std::move(post_to_main));
}

}  // namespace pelmor::app
