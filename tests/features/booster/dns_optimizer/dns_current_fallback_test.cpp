// The current-DNS read when the machine cannot be read: the durable snapshot of the last good
// list stands in, only when it is usable, and no live read is tried before set-up; and the
// "dns:test-current-progress" events of the current resolver's test. Through the program's
// command table on a virtual clock, over a simulated machine and a real data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/base/ip_address.hpp"
#include "core/events.hpp"
#include "core/history/booster.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_dns_probes.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/dispatch_call.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::booster::dns::current_dns_fallback {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using Emitted = core::RecordingEventSink::Emitted;

constexpr std::string_view kStartedPayload = R"({"status":"started","latency":null,"error":null})";

// One physical Ethernet adapter; its resolvers are set by each test.
windows::InterfaceRow ethernet_row() {
  windows::InterfaceRow row;
  row.luid = 11;
  row.index = 12;
  row.type = 6;
  row.oper_status = 1;
  row.flags = 1;
  row.physical_address_length = 6;
  row.physical_address[0] = 0x10;
  const std::u16string alias = u"Ethernet";
  std::copy(alias.begin(), alias.end(), row.alias.begin());
  row.description[0] = u'N';
  row.guid_data1 = 0x3A6B9D12;
  row.guid_data2 = 0x4C5E;
  row.guid_data3 = 0x4F70;
  const std::uint8_t tail[8] = {0x8A, 0x91, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01};
  std::copy(std::begin(tail), std::end(tail), row.guid_data4.begin());
  return row;
}

windows::DnsServerAddress resolver(std::string_view text) {
  windows::DnsServerAddress server;
  if (auto v4 = base::parse_ipv4(text)) {
    server.family = windows::kAfInet;
    std::copy(v4->begin(), v4->end(), server.bytes.begin());
  } else {
    server.family = windows::kAfInet6;
    server.bytes = *base::parse_ipv6(text);
  }
  return server;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CurrentDnsFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (set_up_folders_) {
      ASSERT_TRUE(context::install_app_context(app_, runtime_, data_.path(), &clock_).empty());
    } else {
      // As before set-up: a context without folders or cache manager.
      app_.state().manage(context::create_app_context("", "", "", runtime_, clock_));
    }
    app_.state().manage<context::FeatureGate>(gate_);
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    app_.state().manage(std::shared_ptr<windows::DatagramTransport>(transport_));
    app_.state().manage<core::EventSink>(events_);
    sim_->network_interfaces().add_row(ethernet_row());
    ASSERT_TRUE(app::install_program(table_, app_).empty());
  }
  void TearDown() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options(runtime::VirtualClock& clock) {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    options.virtual_clock = &clock;
    return options;
  }
  void set_resolvers(std::vector<std::string_view> texts) {
    std::vector<windows::DnsServerAddress> servers;
    for (std::string_view text : texts) servers.push_back(resolver(text));
    sim_->network_interfaces().set_dns_servers(11, std::move(servers));
  }
  // The adapter table cannot be read: neither the cached read nor its direct retry gets a list.
  void fail_adapter_scan() {
    sim_->add_fault({.call = "network_interfaces.if_table", .path = "", .code = 5, .times = {}});
  }
  // Runs the command, moving the clock to the next timer whenever everything waits.
  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    auto reply = pelmor::testing::start_command(table_, app_, std::move(name), arguments);
    while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      runtime_.wait_idle();
      if (reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      if (const auto next = clock_.next_deadline(); next && *next != base::MonoTime::max()) {
        clock_.advance(*next - clock_.mono_now());
      }
    }
    return reply.get();
  }
  std::vector<history::BoosterHistoryEntry> entries() {
    auto read = runtime::block_on(
        runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kBooster));
    EXPECT_TRUE(read);
    std::vector<history::BoosterHistoryEntry> out;
    if (read) {
      for (auto& record : *read) out.push_back(history::history_record_to_booster_entry(record));
    }
    return out;
  }
  std::filesystem::path snapshot_file() const {
    return data_.path() / "state" / "booster" / "current_dns.json";
  }
  void write_snapshot(std::string_view text) {
    std::filesystem::create_directories(snapshot_file().parent_path());
    std::ofstream(snapshot_file(), std::ios::binary) << text;
  }

  // Without it the context is as before set-up: no folders, no cache manager.
  bool set_up_folders_ = true;
  pelmor::testing::TempFolder data_;
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_{options(clock_)};
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"booster", "booster_dns_optimizer"});
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
  std::shared_ptr<windows::sim::SimDatagramTransport> transport_ =
      std::make_shared<windows::sim::SimDatagramTransport>(sim_->network_interfaces());
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
};

// What the live read's failure reads as when the adapter table is refused.
constexpr std::string_view kScanFailure =
    "Operation failed: Windows API error: GetIfTable2 failed with error code: 5";

TEST_F(CurrentDnsFallbackTest, AFailedReadIsAnsweredFromTheLastGoodListWithAWarning) {
  set_resolvers({"192.168.1.1", "203.0.113.53", "2001:db8::53"});
  const InvokeReply first = call("get_current_dns");
  ASSERT_EQ(first.status, ReplyStatus::kOk) << first.body;
  EXPECT_EQ(first.body, R"(["192.168.1.1","203.0.113.53","2001:db8::53"])");
  const std::string saved = read_file(snapshot_file());
  ASSERT_FALSE(saved.empty());

  // Eleven minutes on, memory and the cache file are stale and the adapters cannot be read.
  clock_.advance(std::chrono::minutes(11));
  fail_adapter_scan();
  log::testing::CaptureOutput capture;
  const InvokeReply served = call("get_current_dns");
  ASSERT_EQ(served.status, ReplyStatus::kOk) << served.body;
  EXPECT_EQ(served.body, first.body);
  const auto warned = capture.find(log::Level::warn, "Serving current DNS from durable snapshot");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field_text("count"), "3");
  EXPECT_EQ(warned[0].field_text("error"), kScanFailure);
  // A served snapshot is an answer: no failure is recorded, and the file is not rewritten.
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(read_file(snapshot_file()), saved);

  // The stand-in was not cached: once the adapters answer again, the live list is read.
  sim_->clear_faults();
  set_resolvers({"198.51.100.7"});
  EXPECT_EQ(call("get_current_dns").body, R"(["198.51.100.7"])");
}

TEST_F(CurrentDnsFallbackTest, OnlyAUsableSnapshotStandsInForAFailedRead) {
  const std::string failure =
      R"({"domain":"Booster","error":{"type":"Operation","message":{"message":"Failed to get current DNS servers: )" +
      std::string(kScanFailure) + R"("}}})";
  const struct {
    const char* name;
    std::optional<std::string_view> file;  // nothing: no snapshot file
    std::string_view reply;                // the body; empty for `failure`
    std::string_view warning;              // the WARN line the row logs
  } cases[] = {
      {"an earlier list", R"({"value":["192.0.2.1","2001:db8::1"],"savedAt":1,"schemaVersion":1})",
       R"(["192.0.2.1","2001:db8::1"])", "Serving current DNS from durable snapshot"},
      {"an earlier empty list", R"({"value":[],"savedAt":1,"schemaVersion":1})", "[]",
       "Serving current DNS from durable snapshot"},
      {"no snapshot", std::nullopt, "", ""},
      {"another schema", R"({"value":["192.0.2.1"],"savedAt":1,"schemaVersion":2})", "",
       "Ignoring durable snapshot with mismatched schema version"},
      {"not JSON", R"({"value":["192.0.2.1")", "", "Failed to deserialize durable snapshot"},
      {"not a list of addresses",
       R"({"value":{"primary":"192.0.2.1"},"savedAt":1,"schemaVersion":1})", "",
       "Failed to deserialize durable snapshot"},
  };
  fail_adapter_scan();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(snapshot_file());
    if (c.file) write_snapshot(*c.file);
    log::testing::CaptureOutput capture;
    const InvokeReply reply = call("get_current_dns", R"({"skipHistoryLogging":true})");
    EXPECT_EQ(reply.status, c.reply.empty() ? ReplyStatus::kError : ReplyStatus::kOk);
    EXPECT_EQ(reply.body, c.reply.empty() ? failure : std::string(c.reply));
    if (!c.warning.empty()) {
      EXPECT_EQ(capture.find(log::Level::warn, c.warning).size(), 1u);
    }
    if (c.reply.empty()) {
      EXPECT_FALSE(capture.contains(log::Level::warn, "Serving current DNS from durable snapshot"));
    }
    // The snapshot is read, never repaired or removed by a failed read.
    EXPECT_EQ(std::filesystem::exists(snapshot_file()), c.file.has_value());
  }
}

class CurrentDnsBeforeSetUpTest : public CurrentDnsFallbackTest {
 protected:
  CurrentDnsBeforeSetUpTest() { set_up_folders_ = false; }
};

TEST_F(CurrentDnsBeforeSetUpTest, WithoutACacheManagerNoLiveReadIsMade) {
  // A live read would answer this list.
  set_resolvers({"192.168.1.1"});
  const InvokeReply reply = call("get_current_dns");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_EQ(
      reply.body,
      R"({"domain":"Booster","error":{"type":"Operation","message":{"message":"Failed to get current DNS servers: Unexpected error: Cache manager not initialized"}}})");
  log::testing::CaptureOutput capture;
  EXPECT_EQ(call("invalidate_dns_cache").body, "null");
  const auto warned = capture.find(log::Level::warn, "Failed to invalidate current DNS cache: ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].message.find(
                "Failed to invalidate current DNS cache: Booster error: Operation failed: Failed "
                "to clear current DNS cache: Unexpected error: Cache manager not initialized"),
            std::string::npos)
      << warned[0].message;
}

// The events of the current resolver's test, as the front end receives them.
std::vector<Emitted> current_progress(const core::RecordingEventSink& sink) {
  std::vector<Emitted> out;
  for (const Emitted& event : sink.events()) {
    if (event.name == "dns:test-current-progress") out.push_back(event);
  }
  return out;
}

TEST_F(CurrentDnsFallbackTest, TheCurrentResolverTestAnnouncesItsStartThenItsFailure) {
  using Reply = windows::sim::SimNetworkInterfaces::DnsResponder::Reply;
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string_view error;
  } cases[] = {
      {"only a link-local resolver", [this] { set_resolvers({"fe80::1"}); },
       "Operation failed: Current DNS resolver fe80::1 uses IPv6 link-local addressing and cannot "
       "be latency-tested without an interface scope"},
      {"no resolver configured", [this] { set_resolvers({}); },
       "Operation failed: No system DNS servers are configured; cannot build a valid comparison "
       "baseline"},
      {"the adapters cannot be read", [this] { fail_adapter_scan(); },
       "Operation failed: Failed to detect current DNS servers for baseline testing: Windows API "
       "error: GetIfTable2 failed with error code: 5"},
      {"every query refused",
       [this] {
         set_resolvers({"192.0.2.10"});
         sim_->network_interfaces().set_dns_responder(
             "192.0.2.10", {std::chrono::milliseconds(1), Reply::kRefused});
       },
       "Operation failed: Only 0 of 24 baseline DNS queries succeeded; current DNS results are "
       "too inconsistent to compare reliably"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->clear_faults();
    c.arrange();
    const std::size_t before = events_->events().size();
    const InvokeReply reply = call("test_current_dns_latency");
    EXPECT_EQ(reply.status, ReplyStatus::kError);
    EXPECT_EQ(reply.body,
              R"({"domain":"Booster","error":{"type":"Operation","message":{"message":")" +
                  std::string(c.error) + R"("}}})");
    std::vector<Emitted> sent = current_progress(*events_);
    ASSERT_EQ(sent.size(), events_->events().size());
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, kStartedPayload);
    EXPECT_EQ(sent[1].payload,
              R"({"status":"failed","latency":null,"error":")" + std::string(c.error) + R"("})");
  }
  // Each failure is recorded too.
  EXPECT_EQ(entries().size(), std::size(cases));
}

TEST_F(CurrentDnsFallbackTest, TheCurrentResolverTestAnnouncesTheLatencyItAnswers) {
  set_resolvers({"fe80::1", "192.0.2.10"});
  sim_->network_interfaces().set_dns_responder("192.0.2.10", {std::chrono::milliseconds(7)});
  const InvokeReply reply = call("test_current_dns_latency");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const std::vector<Emitted> sent = current_progress(*events_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, kStartedPayload);
  auto completed = json::parse_value(sent[1].payload);
  ASSERT_TRUE(completed) << sent[1].payload;
  EXPECT_EQ((*completed)["status"], "completed");
  EXPECT_TRUE((*completed)["error"].is_null());
  EXPECT_EQ((*completed)["latency"].dump(), reply.body);
  // On the virtual clock every answer takes exactly the responder's 7 ms.
  EXPECT_EQ(std::stod(reply.body), 7.0);
}

TEST_F(CurrentDnsFallbackTest, AnEventTheShellRefusesIsWarnedAndTheTestGoesOn) {
  set_resolvers({"fe80::1"});
  events_->refuse_with("window is gone");
  log::testing::CaptureOutput capture;
  const InvokeReply reply = call("test_current_dns_latency");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("uses IPv6 link-local addressing"), std::string::npos) << reply.body;
  const auto warned = capture.find(log::Level::warn, "Failed to emit DNS optimizer event");
  ASSERT_EQ(warned.size(), 2u);
  for (const auto& line : warned) {
    EXPECT_EQ(line.field_text("event"), "dns:test-current-progress");
    EXPECT_EQ(line.field_text("error"), "window is gone");
  }
  EXPECT_EQ(entries().size(), 1u);
}

}  // namespace
}  // namespace pelmor::booster::dns::current_dns_fallback
