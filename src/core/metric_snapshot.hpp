#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace pelmor::core {

// How far a metric reading can be trusted.
enum class MetricStatus { kFresh, kStale, kUnavailable, kError };

inline auto json_enum(std::type_identity<MetricStatus>) {
  using enum MetricStatus;
  return json::string_enum<MetricStatus>(
             "MetricStatus",
             {{kFresh, "fresh", " Data was collected successfully at the reported timestamp."},
              {kStale, "stale",
               " Data is older than the current polling cycle (collection failed or paused)."},
              {kUnavailable, "unavailable",
               " Data source is not available on this system (missing driver/hardware)."},
              {kError, "error", " An unexpected error occurred while collecting data."}})
      .doc(" Describes the freshness/availability of a metric snapshot.");
}

// One reading of the machine with its freshness: every live metric and every record of the
// system information bundle travels in one of these. Always written with all four members,
// `data` and `error` as null when absent.
template <class T>
struct MetricSnapshot {
  MetricStatus status = MetricStatus::kFresh;
  std::uint64_t collected_at_ms = 0;
  std::optional<T> data;
  std::optional<std::string> error;

  friend bool operator==(const MetricSnapshot&, const MetricSnapshot&) = default;

  using json_generics = json::GenericParameters<"T">;
  static auto json_record() {
    using R = MetricSnapshot;
    return json::record(
               "MetricSnapshot",
               json::required("status", &R::status)
                   .doc(" Status describing the freshness/availability of the data."),
               json::required("collectedAtMs", &R::collected_at_ms)
                   .doc(" Collection timestamp in epoch milliseconds."),
               json::nullable("data", &R::data).doc(" The actual data payload, if available."),
               json::nullable("error", &R::error)
                   .doc(" Optional error detail for stale/unavailable/error states."))
        .doc(" Generic wrapper that adds status and timing metadata to a metrics payload.");
  }
};

// The collection time of a snapshot: whole milliseconds since the Unix epoch, 0 for a clock
// that reads earlier.
inline std::uint64_t metric_collected_at_ms(base::WallTime now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
}

// The reply body of a metric query: the snapshot's compact JSON text. When it cannot be
// written, the error is the reply's error body, the JSON string "JSON error: <message>".
template <class T>
base::Result<std::string, std::string> metric_reply_body(const MetricSnapshot<T>& snapshot) {
  auto text = json::to_text(snapshot);
  if (text) return std::move(*text);
  return base::Unexpected<std::string>(
      json::string_to_invoke_body("JSON error: " + text.error().message));
}

// The error body of a metric query whose runtime answered with an error: the error's own JSON
// form, or, when that cannot be written, a JSON string holding the writer's message.
template <class E>
std::string metric_error_body(const E& error) {
  auto text = json::to_text(error);
  if (text) return std::move(*text);
  return json::string_to_invoke_body(std::move(text.error().message));
}

}  // namespace pelmor::core
