#pragma once

// Our application updater: fetches the update description from the configured endpoints,
// downloads the package, checks its minisign signature against the trusted key and hands the
// verified bytes to the installer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/http/http_client.hpp"
#include "features/updater/package/readers.hpp"
#include "features/updater/source.hpp"

namespace pelmor::windows {
class Machine;
}

namespace pelmor::updater {

inline constexpr std::string_view kServiceTarget = "pelmor::features::updater::service";
inline constexpr std::string_view kUpdaterProduct = "pelmor-updater";
inline constexpr std::uint64_t kDescriptionLimit = kDocumentLimit;
inline constexpr std::uint64_t kPackageLimit = 256ull * 1024 * 1024;

// Starts a verified package; gives the text of what failed.
class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  virtual base::Result<void, std::string> launch(std::string_view package) = 0;
};

// The updater section of the generated configuration.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // URL templates: {{current_version}}, {{target}}, {{arch}}
  std::string public_key;              // Base64 of a minisign public-key file; never logged
  http::HttpHeaders headers;
  std::optional<std::string> proxy;  // "http://host:port"; none: no proxy
  std::chrono::seconds timeout{300};
  std::string current_version;
};

// "pelmor-updater/<version>".
std::string updater_user_agent(std::string_view version);

// https, or http to a loopback host: the URL; else "Invalid endpoint URL: ...".
base::Result<std::string, std::string> checked_endpoint_url(std::string_view text);

// Makes the HTTP client of one request; tests hand in their own.
using ClientFactory = std::function<http::HttpResult<std::unique_ptr<http::HttpClient>>(
    http::HttpClientOptions options)>;

struct ApplicationUpdaterParts {
  UpdaterConfig config;
  std::shared_ptr<PackageInstaller> installer;
  // Asked to end the program with code 0 once the installer runs.
  std::function<void()> request_exit;
  ClientFactory make_client;  // empty: http::make_http_client
};

// The UpdateSource of the application updater.
std::shared_ptr<UpdateSource> make_application_update_source(ApplicationUpdaterParts parts);

// The installer over the machine's installer launch: the package goes into a fresh, protected
// folder under `folder` (made when missing), is held open against writes, read back and compared,
// then started: an executable ("MZ") as it is, an MSI (compound file) through the System
// folder's msiexec with "/i <path> /passive". Other bytes are refused.
std::shared_ptr<PackageInstaller> make_machine_installer(windows::Machine& machine,
                                                         std::string folder);

}  // namespace pelmor::updater
