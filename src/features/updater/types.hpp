#pragma once

// The updater's records towards the front end, and the emergency policy document.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace pelmor::updater {

struct UpdateInfo {
  bool available = false;
  std::optional<std::string> version;
  std::string current_version;
  std::optional<std::string> body;
  std::optional<std::string> date;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;

  static auto json_record() {
    using R = UpdateInfo;
    return json::record("UpdateInfo", json::required("available", &R::available),
                        json::nullable("version", &R::version),
                        json::required("current_version", &R::current_version),
                        json::nullable("body", &R::body), json::nullable("date", &R::date));
  }
};

enum class DownloadStatus { kIdle, kDownloading, kReady, kInstalling };

inline auto json_enum(std::type_identity<DownloadStatus>) {
  using enum DownloadStatus;
  return json::string_enum<DownloadStatus>("DownloadStatus", {{kIdle, "idle"},
                                                              {kDownloading, "downloading"},
                                                              {kReady, "ready"},
                                                              {kInstalling, "installing"}});
}

struct UpdateStatus {
  bool update_available = false;
  std::optional<UpdateInfo> update_info;
  DownloadStatus download_status = DownloadStatus::kIdle;

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;

  static auto json_record() {
    using R = UpdateStatus;
    return json::record("UpdateStatus", json::required("update_available", &R::update_available),
                        json::nullable("update_info", &R::update_info),
                        json::required("download_status", &R::download_status));
  }
};

enum class EmergencyUpdateState {
  kUnknown,
  kNotRequired,
  kRequired,
  kInstalling,
  kRollbackRequired,
  kRollbackInstalling,
  kFailed,
};

inline auto json_enum(std::type_identity<EmergencyUpdateState>) {
  using enum EmergencyUpdateState;
  return json::string_enum<EmergencyUpdateState>("EmergencyUpdateState",
                                                 {{kUnknown, "unknown"},
                                                  {kNotRequired, "notRequired"},
                                                  {kRequired, "required"},
                                                  {kInstalling, "installing"},
                                                  {kRollbackRequired, "rollbackRequired"},
                                                  {kRollbackInstalling, "rollbackInstalling"},
                                                  {kFailed, "failed"}});
}

struct EmergencyUpdateStatus {
  EmergencyUpdateState state = EmergencyUpdateState::kUnknown;
  std::string current_version;
  std::optional<std::string> minimum_version;
  std::optional<std::string> recommended_version;
  std::optional<std::string> rollback_version;
  std::optional<std::string> message;

  friend bool operator==(const EmergencyUpdateStatus&, const EmergencyUpdateStatus&) = default;

  static auto json_record() {
    using R = EmergencyUpdateStatus;
    return json::record("EmergencyUpdateStatus", json::required("state", &R::state),
                        json::required("currentVersion", &R::current_version),
                        json::nullable("minimumVersion", &R::minimum_version),
                        json::nullable("recommendedVersion", &R::recommended_version),
                        json::nullable("rollbackVersion", &R::rollback_version),
                        json::nullable("message", &R::message));
  }
};

struct UpdaterSnapshot {
  UpdateStatus update_status;
  EmergencyUpdateStatus emergency_status;

  static auto json_record() {
    using R = UpdaterSnapshot;
    return json::record("UpdaterSnapshot", json::required("updateStatus", &R::update_status),
                        json::required("emergencyStatus", &R::emergency_status));
  }
};

// The progress messages of a front-end download: {"event":"Started","data":{"contentLength":n}},
// {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}.
struct DownloadEvent {
  struct Started {
    std::optional<std::uint64_t> content_length;
  };
  struct Progress {
    std::uint64_t chunk_length = 0;
  };
  struct Finished {};
  std::variant<Started, Progress, Finished> value;

  static auto json_enum() {
    return json::tagged_enum(
        "DownloadEvent", &DownloadEvent::value, json::adjacently_tagged("event", "data"),
        json::struct_variant("Started", json::nullable("contentLength", &Started::content_length)),
        json::struct_variant("Progress", json::required("chunkLength", &Progress::chunk_length)),
        json::unit_variant("Finished"));
  }
};

// The emergency policy document. Unknown keys are ignored; a repeated key, a missing required
// one or a value of the wrong type makes the document unreadable.
struct EmergencyUpdatePolicy {
  std::string minimum_version;
  std::optional<std::string> recommended_version;
  bool force_install = false;
  std::optional<std::string> rollback_version;
  std::optional<std::vector<std::string>> rollback_endpoints;
  std::optional<bool> rollback_on_failure;
  std::optional<std::uint32_t> rollback_after_failures;
  std::optional<std::uint64_t> startup_grace_seconds;
  std::optional<std::string> message;
  std::optional<std::uint64_t> retry_backoff_seconds;

  static auto json_record() {
    using R = EmergencyUpdatePolicy;
    return json::record(
        "EmergencyUpdatePolicy", json::required("minimumVersion", &R::minimum_version),
        json::nullable("recommendedVersion", &R::recommended_version),
        json::required("forceInstall", &R::force_install),
        json::nullable("rollbackVersion", &R::rollback_version),
        json::nullable("rollbackEndpoints", &R::rollback_endpoints),
        json::nullable("rollbackOnFailure", &R::rollback_on_failure),
        json::nullable("rollbackAfterFailures", &R::rollback_after_failures),
        json::nullable("startupGraceSeconds", &R::startup_grace_seconds),
        json::nullable("message", &R::message),
        json::nullable("retryBackoffSeconds", &R::retry_backoff_seconds));
  }
};

}  // namespace pelmor::updater
