#pragma once

// The update check and install, the start-up check, and the emergency policy with rollback.
// Everything here blocks its thread (network, sleeps); commands run it on the blocking pool.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "features/updater/package/application_updater.hpp"
#include "features/updater/source.hpp"
#include "features/updater/state.hpp"
#include "features/updater/types.hpp"

namespace pelmor::updater {

// ---- Check and install ------------------------------------------------------------------------

UpdateInfo update_info_from_update(const std::string& current_version,
                                   const PendingUpdate& update);

base::Result<UpdateInfo, core::AppError> check_and_store(const UpdateSource& source,
                                                         UpdaterState& state,
                                                         const std::string& current_version);
base::Result<void, core::AppError> install_pending_update(const UpdateSource& source,
                                                          UpdaterState& state);
void run_startup_update_check(const UpdateSource& source, UpdaterState& state,
                              const std::string& current_version);

// ---- Emergency policy -------------------------------------------------------------------------

struct HealthRecord {
  std::optional<std::uint64_t> last_start_at;
  std::optional<std::uint64_t> last_success_at;
  std::optional<std::string> last_version;
  std::optional<std::string> last_success_version;
  std::uint32_t consecutive_failures = 0;
  friend bool operator==(const HealthRecord&, const HealthRecord&) = default;
};

struct StartupAttempt {
  HealthRecord health;
  bool previous_start_failed = false;
};

enum class EmergencyOutcomeKind { kContinue, kUpdateScheduled, kRollbackScheduled, kFailed };
struct EmergencyCheckOutcome {
  EmergencyOutcomeKind kind = EmergencyOutcomeKind::kContinue;
  std::string message;  // kFailed
  friend bool operator==(const EmergencyCheckOutcome&, const EmergencyCheckOutcome&) = default;
};

class EmergencyPolicyFetcher {
 public:
  virtual ~EmergencyPolicyFetcher() = default;
  virtual base::Result<EmergencyUpdatePolicy, core::AppError> fetch_emergency_policy(
      const std::string& url) = 0;
};

class StartupHealthStore {
 public:
  virtual ~StartupHealthStore() = default;
  virtual base::Result<HealthRecord, core::AppError> load() = 0;
  virtual base::Result<void, core::AppError> save(const HealthRecord& record) = 0;
};

using RetrySleeper = std::function<void(std::chrono::nanoseconds)>;
using Clock = std::function<std::uint64_t()>;  // whole Unix seconds, 0 before 1970

struct EmergencyServices {
  EmergencyPolicyFetcher* fetcher = nullptr;
  const UpdateSource* source = nullptr;
  RetrySleeper sleeper;
  StartupHealthStore* health = nullptr;
  Clock clock;
};

base::Result<EmergencyCheckOutcome, core::AppError> run_emergency_update_check(
    const EmergencyServices& services, UpdaterState& state, const std::string& current_version,
    const std::string& policy_url);

// The policy over HTTP: user agent "pelmor-updater/emergency-policy", 10 s for the whole
// request, a body of at most 1 MiB.
std::unique_ptr<EmergencyPolicyFetcher> make_http_policy_fetcher(ClientFactory make_client = {});

base::Result<EmergencyUpdatePolicy, core::AppError> read_emergency_policy(std::string_view text);

base::Result<StartupAttempt, core::AppError> record_startup_attempt(StartupHealthStore& store,
                                                                    const Clock& clock,
                                                                    const std::string& version,
                                                                    std::uint64_t grace);
base::Result<void, core::AppError> mark_startup_healthy(StartupHealthStore& store,
                                                        const Clock& clock,
                                                        const std::string& version);
base::Result<bool, core::AppError> is_emergency_update_required(
    const std::string& current_version, const EmergencyUpdatePolicy& policy);
std::optional<std::array<std::uint64_t, 3>> parse_version_triplet(std::string_view text);
base::Result<std::vector<std::string>, core::AppError> build_rollback_endpoints(
    const std::vector<std::string>& templates, const std::string& version);

}  // namespace pelmor::updater
