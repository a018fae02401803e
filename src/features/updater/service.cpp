#include "features/updater/service.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "core/http/url.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/log/secrets.hpp"

namespace pelmor::updater {
namespace {

base::Unexpected<core::AppError> service_operation(std::string text) {
  return base::Unexpected(core::AppError::operation(std::move(text)));
}

std::string service_status_text(int status) {
  const auto reason = http::reason_phrase(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

class HttpPolicyFetcher final : public EmergencyPolicyFetcher {
 public:
  explicit HttpPolicyFetcher(ClientFactory make_client) : make_client_(std::move(make_client)) {}

  base::Result<EmergencyUpdatePolicy, core::AppError> fetch_emergency_policy(
      const std::string& url) override {
    http::HttpClientOptions options;
    options.user_agent = std::string(kUpdaterProduct) + "/emergency-policy";
    auto client = make_client_ ? make_client_(options) : http::make_http_client(options);
    if (!client) return service_operation("Failed to build HTTP client: " + client.error().message);
    http::HttpRequest request;
    request.url = url;
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = std::chrono::seconds(10);
    request.max_body_bytes = kDescriptionLimit;
    auto response = (*client)->send(request);
    if (!response) {
      if (response.error().kind == http::HttpErrorKind::kBodyTooLarge) {
        return service_operation("Emergency policy parse failed: the policy is larger than 1 MiB");
      }
      return service_operation("Emergency policy request failed: " + response.error().message);
    }
    if (response->status < 200 || response->status > 299) {
      return service_operation("Emergency policy request returned " +
                               service_status_text(response->status));
    }
    return read_emergency_policy(response->body);
  }

 private:
  ClientFactory make_client_;
};

std::string service_display(const core::AppError& error) { return error.display(); }

}  // namespace

// ---- Check and install ------------------------------------------------------------------------

UpdateInfo update_info_from_update(const std::string& current_version,
                                   const PendingUpdate& update) {
  return {true, update.version(), current_version, update.body(), update.date()};
}

base::Result<UpdateInfo, core::AppError> check_and_store(const UpdateSource& source,
                                                         UpdaterState& state,
                                                         const std::string& current_version) {
  PELMOR_LOG_INFO(kServiceTarget, "Checking for updates...");
  auto found = source.check();
  if (!found) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to check for updates: {}", found.error().display());
    return base::Unexpected(std::move(found.error()));
  }
  if (*found) {
    UpdateInfo info = update_info_from_update(current_version, ***found);
    state.store_check_result(info, std::move(**found));
    return info;
  }
  UpdateInfo none{false, std::nullopt, current_version, std::nullopt, std::nullopt};
  state.store_no_update(none);
  return none;
}

base::Result<void, core::AppError> install_pending_update(const UpdateSource& source,
                                                          UpdaterState& state) {
  PELMOR_LOG_INFO(kServiceTarget, "User triggered update installation...");
  if (auto begun = state.begin_installation(); !begun) return base::Unexpected(begun.error());
  std::optional<PendingHandle> handle = state.take_pending_update();
  if (!handle) {
    PELMOR_LOG_WARN(kServiceTarget, "No cached update available, re-checking for updates");
    auto found = source.check();
    if (!found) {
      state.set_download_status(DownloadStatus::kIdle);
      return base::Unexpected(std::move(found.error()));
    }
    if (!*found) {
      state.set_download_status(DownloadStatus::kIdle);
      return service_operation("No updates available");
    }
    handle = std::move(**found);
  }
  auto installed = (*handle)->download_update_package();
  if (!installed) {
    state.set_download_status(DownloadStatus::kIdle);
    return service_operation("Failed to download and install update: " +
                             app_error_message(installed.error()));
  }
  state.finish_installation();
  handle.reset();
  return {};
}

void run_startup_update_check(const UpdateSource& source, UpdaterState& state,
                              const std::string& current_version) {
  PELMOR_LOG_INFO(kServiceTarget, "Initializing updater - checking for updates on startup...");
  auto found = source.check();
  if (!found) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to initialize updater: {}", found.error().display());
    return;
  }
  if (*found) {
    UpdateInfo info = update_info_from_update(current_version, ***found);
    state.store_check_result(std::move(info), std::move(**found));
  } else {
    state.store_no_update(std::nullopt);
  }
  const UpdateStatus status = state.get_status();
  if (status.update_info && status.update_available) {
    PELMOR_LOG_INFO(kServiceTarget, "Update available on startup: {} (current: {})",
                    status.update_info->version.value_or("unknown"), current_version);
    PELMOR_LOG_INFO(kServiceTarget,
                    "Update found on startup. User can install it manually from the app.");
  } else {
    PELMOR_LOG_INFO(kServiceTarget, "No updates available on startup (current version: {})",
                    current_version);
  }
}

// ---- Emergency policy -------------------------------------------------------------------------

std::unique_ptr<EmergencyPolicyFetcher> make_http_policy_fetcher(ClientFactory make_client) {
  return std::make_unique<HttpPolicyFetcher>(std::move(make_client));
}

base::Result<EmergencyUpdatePolicy, core::AppError> read_emergency_policy(std::string_view text) {
  auto policy = read_policy_document(text);
  if (!policy) return service_operation("Emergency policy parse failed: " + policy.error());
  return std::move(*policy);
}

base::Result<StartupAttempt, core::AppError> record_startup_attempt(StartupHealthStore& store,
                                                                    const Clock& clock,
                                                                    const std::string& version,
                                                                    std::uint64_t grace) {
  auto loaded = store.load();
  if (!loaded) return base::Unexpected(std::move(loaded.error()));
  HealthRecord health = std::move(*loaded);
  const std::uint64_t now = clock();
  bool failed = false;
  bool within_grace = false;
  if (health.last_start_at) {
    const std::uint64_t start = *health.last_start_at;
    const std::uint64_t since = now > start ? now - start : 0;
    const bool unsuccessful = health.last_success_at.value_or(0) < start;
    failed = unsuccessful && since >= grace;
    within_grace = unsuccessful && since < grace;
  }
  if (failed) {
    if (health.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
      ++health.consecutive_failures;
    }
  } else if (!within_grace) {
    // A start within the grace period of an unfinished one keeps the count as it is, so quick
    // restarts neither count as failures nor wipe the record of earlier ones.
    health.consecutive_failures = 0;
  }
  health.last_start_at = now;
  health.last_version = version;
  if (auto saved = store.save(health); !saved) return base::Unexpected(std::move(saved.error()));
  return StartupAttempt{std::move(health), failed};
}

base::Result<void, core::AppError> mark_startup_healthy(StartupHealthStore& store,
                                                        const Clock& clock,
                                                        const std::string& version) {
  auto loaded = store.load();
  if (!loaded) return base::Unexpected(std::move(loaded.error()));
  HealthRecord health = std::move(*loaded);
  const std::uint64_t at = health.last_start_at.value_or(clock());
  health.last_start_at = at;
  health.last_success_at = at;
  health.last_version = version;
  health.last_success_version = version;
  health.consecutive_failures = 0;
  return store.save(health);
}

std::optional<std::array<std::uint64_t, 3>> parse_version_triplet(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  text = text.substr(0, text.find_first_of("-+"));
  std::array<std::uint64_t, 3> parts{0, 0, 0};
  for (std::size_t index = 0;; ++index) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    if (index < 3) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
      parts[index] = value;
    }
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

base::Result<bool, core::AppError> is_emergency_update_required(
    const std::string& current_version, const EmergencyUpdatePolicy& policy) {
  if (!policy.force_install) return false;
  const auto current = parse_version_triplet(current_version);
  if (!current) return service_operation("Unable to parse current version: " + current_version);
  const auto minimum = parse_version_triplet(policy.minimum_version);
  if (!minimum) {
    return service_operation("Unable to parse emergency minimum version: " +
                             policy.minimum_version);
  }
  return *current < *minimum;
}

base::Result<std::vector<std::string>, core::AppError> build_rollback_endpoints(
    const std::vector<std::string>& templates, const std::string& version) {
  std::vector<std::string> urls;
  for (const std::string& text : templates) {
    std::string url = text;
    constexpr std::string_view kPlaceholder = "{{rollback_version}}";
    for (std::size_t at = 0; (at = url.find(kPlaceholder, at)) != std::string::npos;
         at += version.size()) {
      url.replace(at, kPlaceholder.size(), version);
    }
    auto checked = checked_endpoint_url(url);
    if (!checked) return service_operation(std::move(checked.error()));
    urls.push_back(std::move(*checked));
  }
  return urls;
}

namespace {

// The rollback of a policy, or nothing with the WARN that says why it is not taken.
bool emergency_rollback_allowed(const EmergencyUpdatePolicy& policy,
                                const std::string& current_version) {
  const std::string& target = *policy.rollback_version;
  if (target == current_version) {
    PELMOR_LOG_WARN(kServiceTarget, "Rollback skipped: the rollback version is the running one",
                    log::field("rollback_version", target));
    return false;
  }
  if (policy.force_install) {
    const auto wanted = parse_version_triplet(target);
    const auto minimum = parse_version_triplet(policy.minimum_version);
    if (wanted && minimum && *wanted < *minimum) {
      PELMOR_LOG_WARN(kServiceTarget,
                      "Rollback skipped: the rollback version is below the enforced minimum",
                      log::field("rollback_version", target),
                      log::field("minimum_version", policy.minimum_version));
      return false;
    }
  }
  return true;
}

base::Result<void, core::AppError> emergency_rollback(const EmergencyServices& services,
                                                      const EmergencyUpdatePolicy& policy,
                                                      const std::string& version) {
  std::vector<std::string> endpoints;
  if (policy.rollback_endpoints && !policy.rollback_endpoints->empty()) {
    auto built = build_rollback_endpoints(*policy.rollback_endpoints, version);
    if (!built) return base::Unexpected(std::move(built.error()));
    endpoints = std::move(*built);
  }
  auto found = services.source->check_rollback(version, endpoints);
  if (!found) return base::Unexpected(std::move(found.error()));
  if (!*found) return service_operation("Rollback version " + version + " not available");
  const PendingHandle release = std::move(**found);
  if (release->version() != version) {
    return service_operation("Rollback endpoint returned version " + release->version() +
                             ", expected " + version);
  }
  PELMOR_LOG_INFO(kServiceTarget, "Rollback update available: {}", release->version());
  if (auto installed = release->download_update_package(); !installed) {
    return service_operation("Rollback install failed: " + app_error_message(installed.error()));
  }
  return {};
}

base::Result<void, core::AppError> emergency_install_attempt(const EmergencyServices& services) {
  auto found = services.source->check();
  if (!found) return base::Unexpected(std::move(found.error()));
  if (!*found) return service_operation("Emergency update required but no update is available");
  const PendingHandle release = std::move(**found);
  PELMOR_LOG_INFO(kServiceTarget, "Emergency update available: {}", release->version());
  if (auto installed = release->download_update_package(); !installed) {
    return service_operation("Emergency update failed: " + app_error_message(installed.error()));
  }
  return {};
}

}  // namespace

base::Result<EmergencyCheckOutcome, core::AppError> run_emergency_update_check(
    const EmergencyServices& services, UpdaterState& state, const std::string& current_version,
    const std::string& policy_url) {
  using State = EmergencyUpdateState;
  // 1. The policy, three attempts with pauses of 4 and 8 seconds.
  std::optional<EmergencyUpdatePolicy> loaded;
  std::chrono::nanoseconds pause = std::chrono::seconds(4);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto fetched = services.fetcher->fetch_emergency_policy(policy_url);
    if (fetched) {
      loaded = std::move(*fetched);
      break;
    }
    const std::string error = service_display(fetched.error());
    if (attempt < 3) {
      PELMOR_LOG_WARN(kServiceTarget, "Emergency policy fetch failed; retrying",
                      log::field("attempt", attempt), log::field("error", error));
      services.sleeper(pause);
      pause = pause > std::chrono::nanoseconds::max() / 2 ? std::chrono::nanoseconds::max()
                                                          : pause * 2;
      continue;
    }
    PELMOR_LOG_WARN(kServiceTarget,
                    "Failed to load emergency update policy; continuing without enforcement",
                    log::field("policy_url", log::redact_url(policy_url)),
                    log::field("error", error));
    state.set_emergency_status(State::kFailed, current_version, nullptr, error);
    return EmergencyCheckOutcome{};
  }
  const EmergencyUpdatePolicy& policy = *loaded;

  // 2. This start in the health record.
  bool previous_failed = false;
  std::uint32_t failures = 0;
  auto attempt = record_startup_attempt(*services.health, services.clock, current_version,
                                        policy.startup_grace_seconds.value_or(120));
  if (attempt) {
    previous_failed = attempt->previous_start_failed;
    failures = attempt->health.consecutive_failures;
  } else {
    PELMOR_LOG_WARN(kServiceTarget,
                    "Failed to update startup health; continuing without rollback detection",
                    log::field("error", service_display(attempt.error())));
  }

  // 3. Rollback.
  const std::uint32_t threshold = std::max<std::uint32_t>(policy.rollback_after_failures.value_or(1), 1);
  const bool rollback = policy.rollback_on_failure.value_or(false) && policy.rollback_version &&
                        previous_failed && failures >= threshold &&
                        emergency_rollback_allowed(policy, current_version);
  if (rollback) {
    const std::string& version = *policy.rollback_version;
    state.set_emergency_status(State::kRollbackRequired, current_version, &policy,
                               "Rollback required to " + version);
    state.set_emergency_status(State::kRollbackInstalling, current_version, &policy,
                               "Rolling back to " + version);
    if (auto done = emergency_rollback(services, policy, version); !done) {
      const std::string text = service_display(done.error());
      PELMOR_LOG_ERROR(kServiceTarget, "Rollback update failed", log::field("error", text));
      state.set_emergency_status(State::kFailed, current_version, &policy, text);
      // A missing or broken release must not stop every later start: start-up goes on, and the
      // next start decides again from the health record.
      return EmergencyCheckOutcome{};
    }
    PELMOR_LOG_INFO(kServiceTarget, "Rollback update installed; restart scheduled");
    (void)mark_startup_healthy(*services.health, services.clock, current_version);
    return EmergencyCheckOutcome{EmergencyOutcomeKind::kRollbackScheduled, {}};
  }

  // 4. The update decision.
  if (policy.force_install && !parse_version_triplet(current_version)) {
    return service_operation("Unable to parse current version: " + current_version);
  }
  auto required = is_emergency_update_required(current_version, policy);
  if (!required) {
    // Only the minimum can be unreadable here: the policy is unusable, not the program.
    const std::string text = service_display(required.error());
    PELMOR_LOG_WARN(kServiceTarget, "Emergency policy unusable; continuing without enforcement",
                    log::field("error", text));
    state.set_emergency_status(State::kFailed, current_version, &policy, text);
    return EmergencyCheckOutcome{};
  }
  if (!*required) {
    state.set_emergency_status(State::kNotRequired, current_version, &policy, policy.message);
    return EmergencyCheckOutcome{};
  }

  // 6. The installation, two attempts.
  state.set_emergency_status(State::kRequired, current_version, &policy, policy.message);
  PELMOR_LOG_INFO(kServiceTarget, "Emergency update required; attempting auto-install",
                  log::field("current_version", current_version),
                  log::field("minimum_version", policy.minimum_version));
  state.mark_installing();
  state.set_emergency_status(State::kInstalling, current_version, &policy, policy.message);
  const std::uint64_t backoff = std::max<std::uint64_t>(policy.retry_backoff_seconds.value_or(5), 1);
  auto installed = emergency_install_attempt(services);
  if (!installed) {
    PELMOR_LOG_WARN(kServiceTarget, "Emergency update attempt failed; retrying",
                    log::field("attempt", 1), log::field("error", service_display(installed.error())));
    const auto most = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::nanoseconds::max())
                          .count();
    services.sleeper(std::chrono::seconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(backoff, static_cast<std::uint64_t>(most)))));
    installed = emergency_install_attempt(services);
  }
  if (!installed) {
    state.set_download_status(DownloadStatus::kIdle);
    const std::string text = service_display(installed.error());
    PELMOR_LOG_ERROR(kServiceTarget, "Emergency update failed", log::field("error", text));
    state.set_emergency_status(State::kFailed, current_version, &policy, text);
    return EmergencyCheckOutcome{EmergencyOutcomeKind::kFailed, text};
  }
  PELMOR_LOG_INFO(kServiceTarget, "Emergency update installed; restart scheduled");
  (void)mark_startup_healthy(*services.health, services.clock, current_version);
  return EmergencyCheckOutcome{EmergencyOutcomeKind::kUpdateScheduled, {}};
}

}  // namespace pelmor::updater
