#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

// Durable snapshots: the last good result of an expensive listing, kept as one JSON file under
// the data folder's "state" folder so a feature can still answer after a failed refresh or right
// after start-up. A file holds the value in an envelope with its save time and schema version:
//
//   {
//     "value": ...,
//     "savedAt": 1700000000000,
//     "schemaVersion": 1
//   }
//
// A save writes the whole file next to the old one and moves it over the old one in one step,
// so a reader finds the old file or the new one, never a torn one. A file that cannot be used
// (not an envelope of the value type, another schema version) counts as absent, with a warning.
//
// The operations are tasks of the asynchronous runtime; their file work runs on its pool for
// blocking work. A plain thread runs them with runtime::block_on.
namespace pelmor::core {

// Where one snapshot lives and the schema version its file must carry.
struct DurableSnapshot {
  std::filesystem::path path;
  std::uint32_t schema_version = 1;
};
using DurableSnapshotHandle = DurableSnapshot;

template <class T>
struct DurableSnapshotEnvelope {
  T value{};
  std::uint64_t saved_at = 0;  // milliseconds since the Unix epoch
  std::uint32_t schema_version = 0;

  static auto json_record() {
    using R = DurableSnapshotEnvelope;
    return json::record("DurableSnapshotEnvelope", json::required("value", &R::value),
                        json::required("savedAt", &R::saved_at),
                        json::required("schemaVersion", &R::schema_version));
  }
};

// The stored envelope; nothing when the file is missing, does not decode as an envelope of T, or
// carries another schema version (both logged at WARN). `Io` when the file exists but cannot be
// read or is not UTF-8.
template <json::Codable T>
asio::awaitable<base::Result<std::optional<DurableSnapshotEnvelope<T>>, AppError>>
load_durable_snapshot(DurableSnapshot snapshot);

// Replaces the file with `value`, saved now by `clock`. Creates missing folders. `Operation`
// "Failed to serialize snapshot: {}" when the value has no JSON form (nothing is written); `Io`
// when a file step fails (the old file stays as it was).
template <json::Codable T>
asio::awaitable<base::Result<void, AppError>> save_durable_snapshot(
    DurableSnapshot snapshot, const T& value, const base::Clock& clock = base::system_clock());

// Removes the file; a missing file is success.
asio::awaitable<base::Result<void, AppError>> delete_durable_snapshot(DurableSnapshot snapshot);

namespace detail {

// The file's text, or nothing when it is missing.
asio::awaitable<base::Result<std::optional<std::string>, AppError>> read_snapshot_text(
    std::filesystem::path path);
asio::awaitable<base::Result<void, AppError>> write_snapshot_text(std::filesystem::path path,
                                                                  std::string text);
void warn_undecodable_snapshot(const std::filesystem::path& path, const std::string& error);
void warn_schema_mismatch(const std::filesystem::path& path, std::uint32_t actual,
                          std::uint32_t expected);
std::uint64_t unix_millis(const base::Clock& clock);

}  // namespace detail

template <json::Codable T>
asio::awaitable<base::Result<std::optional<DurableSnapshotEnvelope<T>>, AppError>>
load_durable_snapshot(DurableSnapshot snapshot) {
  auto text = co_await detail::read_snapshot_text(snapshot.path);
  if (!text) co_return base::Unexpected(std::move(text.error()));
  if (!*text) co_return std::nullopt;
  auto envelope = json::from_text<DurableSnapshotEnvelope<T>>(**text);
  if (!envelope) {
    detail::warn_undecodable_snapshot(snapshot.path, envelope.error().message);
    co_return std::nullopt;
  }
  if (envelope->schema_version != snapshot.schema_version) {
    detail::warn_schema_mismatch(snapshot.path, envelope->schema_version, snapshot.schema_version);
    co_return std::nullopt;
  }
  co_return std::move(*envelope);
}

template <json::Codable T>
asio::awaitable<base::Result<void, AppError>> save_durable_snapshot(DurableSnapshot snapshot,
                                                                    const T& value,
                                                                    const base::Clock& clock) {
  // Written field by field so the value is not copied into an envelope first.
  json::Writer writer(json::Writer::Form::kIndented);
  writer.begin_object();
  writer.key("value");
  json::write(writer, value);
  writer.key("savedAt");
  writer.unsigned_integer(detail::unix_millis(clock));
  writer.key("schemaVersion");
  writer.unsigned_integer(snapshot.schema_version);
  writer.end_object();
  auto text = writer.take_text();
  if (!text) {
    co_return base::Unexpected(
        AppError::operation("Failed to serialize snapshot: " + text.error().message));
  }
  co_return co_await detail::write_snapshot_text(std::move(snapshot.path), std::move(*text));
}

}  // namespace pelmor::core
