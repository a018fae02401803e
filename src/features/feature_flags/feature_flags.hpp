#pragma once

// The feature flags: the signed-in user's server-driven flags, their protected snapshot, the two
// flag commands, the program's feature gate and the flag steps of start-up.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/runtime/runtime.hpp"

namespace pelmor::feature_flags {

class FeatureFlagsService;

inline constexpr std::string_view kSetupTarget = "pelmor::app::setup";
inline constexpr std::string_view kAnalyticsOriginVariable = core::kAnalyticsOriginVariable;
inline constexpr std::string_view kAnalyticsProjectKeyVariable = core::kAnalyticsProjectKeyVariable;
inline constexpr std::size_t kProjectKeyLength = 47;

// The build's settings of the analytics service (empty key in a build without one).
std::string_view compiled_analytics_origin();
std::string_view compiled_analytics_project_key();

// A project key's form: 47 characters, four printable ASCII ones and then 43 ASCII letters and
// digits.
bool is_project_key(std::string_view text);

// Managed by a run whose data folder is its own for the run (pelmorctl without --data-dir): the
// flag snapshot is kept in memory, never in the folder's store file.
struct SnapshotInMemory {};

struct FeatureFlagsSettings {
  std::string project_key;  // empty: no analytics client
  std::string host;
};

// The build's settings with their overrides from the machine's own variables (`machine`), as the
// service origin is read: PELMOR_ANALYTICS_ORIGIN, and PELMOR_ANALYTICS_PROJECT_KEY when it holds
// a project key (else a WARN that leaves the value out, and the build's key). The user's
// environment is never read: the start-up names a key set there once
// (core::warn_ignored_user_addresses).
FeatureFlagsSettings feature_flags_settings(const core::EnvironmentLookup& machine);

// Opens the snapshot's store (in memory without a managed AppContext, or with SnapshotInMemory
// managed), reads and decodes the
// stored snapshot, and makes the analytics client.
asio::awaitable<base::Result<std::shared_ptr<FeatureFlagsService>, core::AppError>>
create_feature_flags_service(commands::AppHandle app, runtime::Runtime& runtime,
                             FeatureFlagsSettings settings);

// The account row of start-up: `session_steps` (the session service's start-up), then the flag
// service created, published in the FeatureFlagsHandle and refreshed (or cleared) once. When the
// session steps fail, the flag handle records the same text. Whatever else ends it early, the
// handle is left failed, never waiting. The failure text is what start-up reports for the row.
asio::awaitable<base::Result<void, std::string>> initialize_feature_flags(
    commands::AppHandle app, runtime::Runtime& runtime, FeatureFlagsSettings settings,
    asio::awaitable<base::Result<void, std::string>> session_steps);

// pelmorctl's stand-in user: the published flag service holds, in memory only, a snapshot of
// `user_id` that enables exactly those of `keys` that are flag keys.
asio::awaitable<base::Result<void, core::AppError>> hold_stand_in_flags(
    commands::AppHandle app, std::string user_id, std::vector<std::string> keys);

// Registers the FeatureFlagsHandle, the gate (unless one is registered), the FeatureFlagControl
// of the account commands and the two flag commands.
commands::InstallFailures install_feature_flags(commands::CommandTable& table,
                                                commands::AppHandle& app);

}  // namespace pelmor::feature_flags
