#pragma once

// The configuration record the desktop shell is built with: the program's identity, its one
// window, the front end's security policy, the capability and its resolved permission set, the
// updater's settings, the packaging settings, the default window icon and the embedded front-end
// assets. Every value is fixed when the program is built; build_shell_context only assembles them.

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/permission_set.hpp"
#include "core/base/semantic_version.hpp"
#include "core/windows/shell.hpp"
#include "shell/embedded_assets.hpp"

namespace pelmor::app {

using base::SemanticVersion;
using base::parse_semantic_version;

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { kLight, kDark };

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded assets
  std::string title;
  double width = 0, height = 0;  // logical pixels
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  std::optional<double> x, y;
  bool create = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  std::optional<Rgba> background_color;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
  bool javascript_enabled = true;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, incognito = false;
  bool allow_link_preview = true;
  std::optional<Theme> theme;  // none: follows the system
};

struct SecurityConfig {
  // Directive to its one source text.
  std::map<std::string, std::string, std::less<>> csp;
  // No separate policy while developing.
  std::optional<std::map<std::string, std::string, std::less<>>> dev_csp;
  // Header name to value; the headers not listed are absent.
  std::map<std::string, std::string, std::less<>> headers;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool dangerous_disable_asset_csp_modification = false;
  bool freeze_prototype = false;
  bool isolation_pattern = false;  // IPC goes straight from the page to the bridge
  bool with_global_script_interface = false;
  std::vector<std::string> capabilities;
};

struct PackagingConfig {
  std::vector<std::string> icons;
  std::string licence;
  std::string licence_file;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon = false;  // the runtime builds the tray in code
  nlohmann::ordered_json plugins;
  PackagingConfig packaging;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
};

inline constexpr std::size_t kIconSide = 32;
struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // four bytes a pixel, rows top to bottom
};

struct ShellContext {
  AppConfig config;
  // The front end's files as the program carries them (the table the build compresses from
  // frontend/); the shell serves from it unchanged.
  assets::AssetCatalog assets;
  WindowIcon default_window_icon;
  PackageInfo package;
  PermissionSet authority;
};

// The program's identity and host names.
inline constexpr std::string_view kAppIdentifier = "app.pelmor.desktop";
inline constexpr std::string_view kPageOrigin = "http://pelmor.localhost";
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
inline constexpr std::string_view kAssetOrigin = "http://asset.localhost";

// The updater's public key: a minisign public key file, Base64-encoded, set by the build.
std::string_view updater_public_key();

// The directive texts joined as a policy header value: "name sources; name sources".
std::string content_security_policy_text(
    const std::map<std::string, std::string, std::less<>>& csp);

ShellContext build_shell_context(const assets::AssetCatalog& assets);

// What the shell needs of a configured window to make it.
windows::ShellWindowSpec shell_window_spec(const WindowConfig& window);

}  // namespace pelmor::app
