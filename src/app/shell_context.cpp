/*
 * Builds the shell's whole configuration record from build constants. Local helpers each make one
 * section (window, security, plugins), and build_shell_context joins them with the caller's asset
 * catalog, the icon and the resolved permission set. Two further functions convert parts of that
 * record: the policy map becomes header text, and a window's settings become the narrower spec.
 * Nothing is kept between calls.
 */
#include "app/shell_context.hpp"

#include <charconv>
#include <utility>

#include "core/config.hpp"
#include "core/windows/program_mark.hpp"

#ifndef PELMOR_UPDATER_PUBKEY
#error "PELMOR_UPDATER_PUBKEY is a setting of the build (src/app/CMakeLists.txt)"
#endif

namespace pelmor::app {
namespace {

// The hosts behind the origins of the policy.
constexpr std::string_view kMakerDomain = "pelmor.app";
constexpr std::string_view kAnalyticsOrigin = "https://analytics.pelmor.app";
constexpr std::string_view kCrashReportingHosts = "https://*.ingest.sentry.io";
constexpr std::string_view kProductAnalyticsHosts = "https://*.i.posthog.com";

// The space goes in front of a source once some text is there, so the ends stay bare: "'self'" and
// "data:" give "'self' data:".
std::string joined(std::initializer_list<std::string_view> sources) {
  std::string text;
  for (std::string_view source : sources) {
    if (!text.empty()) text.push_back(' ');
    text.append(source);
  }
  return text;
}

// Settings not named here keep the defaults of WindowConfig: resizable, with no maximum size and
// no fixed position.
WindowConfig main_window() {
  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.url = "index.html";
  window.title = "pelmor";
  window.width = 1080;
  window.height = 660;
  window.min_width = 792;
  window.min_height = 480;
  window.center = true;
  window.create = true;
  window.visible = false;  // the runtime shows it, or keeps it hidden for an autostart launch
  window.decorations = false;
  window.shadow = true;
  window.background_color = Rgba{17, 17, 19, 255};
  return window;
}

SecurityConfig security() {
  const std::string maker_https = "https://" + std::string(kMakerDomain);
  const std::string maker_hosts = "https://*." + std::string(kMakerDomain);
  SecurityConfig security;
  // Keys must be unique: the map keeps the first of two equal ones and silently drops the other.
  // An origin the page connects to must be in connect-src, or the web view blocks the request.
  // default-src covers fetch directives not listed, but base-uri has no such fallback.
  security.csp = {
      {"base-uri", "'self'"},
      {"connect-src", joined({"ipc:", kIpcOrigin, core::kServiceOrigin, core::kUpdateOrigin,
                              kCrashReportingHosts, kProductAnalyticsHosts, kAnalyticsOrigin})},
      {"default-src", "'self' customprotocol: asset:"},
      {"font-src", "'self'"},
      {"frame-src", "'none'"},
      {"img-src", joined({"'self'", "data:", maker_https, maker_hosts})},
      {"object-src", "'none'"},
      {"script-src", joined({"'self'", "asset:", kAssetOrigin, "blob:"})},
      {"style-src", "'unsafe-inline' 'self'"},
  };
  security.headers = {{"Cross-Origin-Opener-Policy", "same-origin"}};
  security.capabilities = {std::string(kDesktopCapability)};
  return security;
}

nlohmann::ordered_json plugins() {
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  // One string in braces becomes an array of one element, while the nested pair given to "windows"
  // below becomes an object.
  updater["endpoints"] = {std::string(core::kUpdateOrigin) + "/windows/latest/exe.json"};
  updater["pubkey"] = std::string(updater_public_key());
  updater["windows"] = {{"installMode", "passive"}};
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  all["updater"] = std::move(updater);
  return all;
}

}  // namespace

std::string_view updater_public_key() { return PELMOR_UPDATER_PUBKEY; }

// Directives come out in the map's sorted order, with no semicolon after the last: "base-uri
// 'self'; font-src 'self'".
std::string content_security_policy_text(
    const std::map<std::string, std::string, std::less<>>& csp) {
  std::string text;
  for (const auto& [directive, sources] : csp) {
    if (!text.empty()) text.append("; ");
    text.append(directive);
    text.push_back(' ');
    text.append(sources);
  }
  return text;
}

ShellContext build_shell_context(const assets::AssetCatalog& assets) {
  ShellContext context;
  AppConfig& config = context.config;
  config.product_name = "pelmor";
  config.main_binary_name = "pelmor";
  config.version = PELMOR_PACKAGE_VERSION;
  config.identifier = std::string(kAppIdentifier);
  config.windows = {main_window()};
  config.security = security();
  config.tray_icon = false;
  config.plugins = plugins();
  config.packaging = {
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                "icons/icon.ico"},
      .licence = "pelmor End User Licence Agreement",
      .licence_file = "./LICENSE.txt",
  };
  context.assets = assets;
  // Both sides come from the same constant and must match the pixel data, which holds width *
  // height * 4 bytes.
  context.default_window_icon = {windows::kProgramMarkSide, windows::kProgramMarkSide,
                                 windows::program_mark_rgba()};
  context.package = {
      .name = "pelmor",
      // The project's version is checked when it is configured, so this always parses.
      .version = parse_semantic_version(PELMOR_PACKAGE_VERSION).value_or(SemanticVersion{}),
      .authors = "The pelmor developers",
      .description = "pelmor cleans and tunes a Windows PC",
  };
  context.authority = resolve_desktop_capability();
  return context;
}

// The casts drop fractions, so 1080.5 would become 1080; sizes must be non-negative and fit 32
// bits, as the conversion is undefined otherwise. An absent minimum becomes 0.
windows::ShellWindowSpec shell_window_spec(const WindowConfig& window) {
  windows::ShellWindowSpec spec;
  spec.label = window.label;
  spec.title = window.title;
  spec.width = static_cast<std::uint32_t>(window.width);
  spec.height = static_cast<std::uint32_t>(window.height);
  spec.min_width = static_cast<std::uint32_t>(window.min_width.value_or(0));
  spec.min_height = static_cast<std::uint32_t>(window.min_height.value_or(0));
  spec.center = window.center;
  spec.visible = window.visible;
  spec.decorations = window.decorations;
  spec.resizable = window.resizable;
  // Opaque white stands in when no colour is configured. The alpha value is not passed on.
  const Rgba background = window.background_color.value_or(Rgba{255, 255, 255, 255});
  spec.background[0] = background.red;
  spec.background[1] = background.green;
  spec.background[2] = background.blue;
  return spec;
}

}  // namespace pelmor::app
