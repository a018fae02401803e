/*
 * Declares the latency run, the request and services it takes, and the events it emits as JSON. A
 * run sends a start event per server, a progress event per outcome and one summary at the end. A
 * cancelled run closes with a cancel event and an empty summary instead. The services are
 * callbacks and handles supplied by the caller, which keeps the run independent of the app state.
 */
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/runtime/runtime.hpp"
#include "features/booster/dns_optimizer/catalog.hpp"
#include "features/booster/dns_optimizer/testing.hpp"

// The latency run over catalogue servers and the events that report it.
namespace pelmor::booster::dns {

// Sent when a server's task is about to be spawned, so the probe itself begins a little later.
struct DnsTestStartEvent {
  std::string server_id;
  std::string server_name;
  // Pairs each JSON key with its member. Listeners see the key strings, so changing one changes
  // the payload even if the member keeps its name.
  static auto json_record() {
    using R = DnsTestStartEvent;
    return json::record("DnsTestStartEvent", json::required("server_id", &R::server_id),
                        json::required("server_name", &R::server_name));
  }
};

// Success sets latency and leaves error empty; failure does the reverse. The done count includes
// this server and follows the order of arrival, not of selection.
struct DnsTestProgressEvent {
  std::string server_id;
  std::string server_name;
  std::optional<double> latency;
  DnsTestStatus test_status = DnsTestStatus::kSuccess;
  std::optional<std::string> error;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  static auto json_record() {
    using R = DnsTestProgressEvent;
    return json::record(
        "DnsTestProgressEvent", json::required("server_id", &R::server_id),
        json::required("server_name", &R::server_name), json::nullable("latency", &R::latency),
        json::required("test_status", &R::test_status), json::nullable("error", &R::error),
        json::required("done", &R::done), json::required("total", &R::total));
  }
};

// Goes out under the same event name as DnsTestProgressEvent, so listeners recognise it by the
// cancelled key.
struct DnsTestCancelledEvent {
  bool cancelled = true;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  static auto json_record() {
    using R = DnsTestCancelledEvent;
    return json::record("DnsTestCancelledEvent", json::required("cancelled", &R::cancelled),
                        json::required("done", &R::done), json::required("total", &R::total));
  }
};

// Serves twice: as an entry in the summary and as the source of the status and error written back
// to the catalogue.
struct DnsTestFailure {
  std::string id;
  DnsTestStatus status = DnsTestStatus::kError;
  std::string error;
  friend bool operator==(const DnsTestFailure&, const DnsTestFailure&) = default;
  static auto json_record() {
    using R = DnsTestFailure;
    return json::record("DnsTestFailure", json::required("id", &R::id),
                        json::required("status", &R::status), json::required("error", &R::error));
  }
};

// When all outcomes arrive, the two counts add up to total. After a cancel both are 0 and the list
// is empty, while total keeps the number of selected servers.
struct DnsTestSummaryEvent {
  std::uint64_t success_count = 0;
  std::uint64_t failed_count = 0;
  std::uint64_t total = 0;
  std::vector<DnsTestFailure> failed_servers;
  bool cancelled = false;
  static auto json_record() {
    using R = DnsTestSummaryEvent;
    return json::record("DnsTestSummaryEvent", json::required("success_count", &R::success_count),
                        json::required("failed_count", &R::failed_count),
                        json::required("total", &R::total),
                        json::required("failed_servers", &R::failed_servers),
                        json::required("cancelled", &R::cancelled));
  }
};

// The recorded status of a failed measurement.
DnsTestStatus failure_status(const DnsOptimizerError& error);

struct LatencyRunRequest {
  std::vector<std::string> server_ids;
  bool test_encrypted = false;
  bool skip_history = false;
};

// What a run needs beyond the catalogue: the probes, the Windows 11 check, the events' sink,
// and the writer of its one history entry.
struct LatencyRunServices {
  // Not owned, and dereferenced without a check: it must be set and must outlive the run. The
  // tools and their clock must be set as well.
  runtime::Runtime* runtime = nullptr;
  std::shared_ptr<const ProbeTools> tools;
  std::function<asio::awaitable<bool>()> detect_windows_11;
  // Called unchecked, so it must hold a target; record_history may be left empty, which skips the
  // entry.
  std::function<void(std::string_view name, std::string payload)> emit;
  // Called once per completed run unless history is skipped; its outcome is ignored.
  std::function<asio::awaitable<void>(
      std::uint64_t test_time_ms, const std::map<std::string, double>& results,
      std::uint64_t tested, std::uint64_t succeeded, std::uint64_t failed,
      std::vector<std::string> names, bool test_encrypted, bool is_windows_11)>
      record_history;
};

using LatencyResults = std::map<std::string, double>;

// Fails if another run holds the slot, if no ids are given or if none is in the catalogue. A
// server that cannot be measured is not an error of the call: it shows up in the events and the
// catalogue and is absent from the map.
asio::awaitable<base::Result<LatencyResults, core::DomainError>> run_dns_latency_test(
    std::shared_ptr<DnsOptimizerState> state, LatencyRunServices services,
    LatencyRunRequest request);

}  // namespace pelmor::booster::dns
