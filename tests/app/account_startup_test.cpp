// Start-up's account row as the program runs it: the program's own hook under the runner's row,
// against the service double on loopback, over a simulated machine and real store files under
// state/security. The cases differ only in what is planted before the start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "commands/invoke.hpp"
#include "core/account/protected_store.hpp"
#include "core/account/session.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/task.hpp"
#include "features/feature_flags/feature_flags.hpp"
#include "features/feature_flags/service.hpp"
#include "features/feature_flags/storage.hpp"
#include "program_fixture.hpp"
#include "support/dispatch_call.hpp"
#include "support/scoped_environment.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::app {
namespace {

using namespace std::chrono_literals;
using log::Level;

// Given both to the double and to the environment variable, so the program and the service it
// talks to hold the same key.
constexpr std::string_view kAccountStartupKey = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

// What plant() leaves on disk, or scripts at the double, before the row runs.
enum class Planted {
  kNothing,
  kCorruptAuthState,        // an `auth_state` that does not unseal
  kCorruptFlagSnapshot,     // a `feature_flags_snapshot` that does not unseal
  kSession,                 // a sealed session the double accepts
  kSessionUnreachable,      // the same, with the double's session route dropping the connection
  kSessionFlagStoreFolder,  // the session, and a folder where the flag store file belongs
  kAuthStoreFolder,         // a folder where the session store file belongs
};

// True where a stored user is expected to survive the row, even if the service could not confirm
// the session. The test uses it to decide whether one flag request or none must have been made.
bool keeps_session(Planted planted) {
  return planted == Planted::kSession || planted == Planted::kSessionUnreachable ||
         planted == Planted::kSessionFlagStoreFolder;
}

// The text is matched as a part of the logged line, so an entry may stop before a variable tail.
// It is a view and has to point at something lasting, such as a literal.
struct StartupLine {
  Level level;
  std::string_view text;
};

// One planted state and everything expected of it. The row can fail while parts of it still work,
// so the two handles and the signed-in activity have their own flags beside the failure text.
struct AccountStartupCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and has
  // to be unique.
  std::string name;
  Planted planted = Planted::kNothing;
  bool keyed = true;  // a project key in the environment (the build has none)
  // Lines that appear in this order (others may come between them).
  std::vector<StartupLine> lines;
  // The start of the row's failure text; empty: the row succeeds.
  std::string failure;
  bool session_published = true;
  bool flags_published = true;
  bool signed_in = false;  // presence heartbeat and notification polling at the double
};

// A row that succeeds without a restored session.
AccountStartupCase signed_out_row(std::string name, Planted planted, bool keyed,
                                  std::vector<StartupLine> lines) {
  return {std::move(name), planted, keyed, std::move(lines), "", true, true, false};
}

// GoogleTest finds this by argument type and prints the case's name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const AccountStartupCase& c, std::ostream* out) { *out << c.name; }

class AccountStartupTest : public testing::ProgramFixture,
                           public ::testing::WithParamInterface<AccountStartupCase> {
 public:
  AccountStartupTest() : ProgramFixture(true) {}

  // The double has to be running before its origin can be handed to the program, and its clock is
  // set from the simulated one so that session expiry is measured on the same time as the
  // program's.
  void SetUp() override {
    double_ = service_double::ServiceDouble::start().value();
    double_->set_now(
        std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch())
            .count());
    // Long enough that a planted session stays valid when the test later moves the clock on by 61
    // seconds.
    double_->set_session_lifetime(std::chrono::hours(24 * 30));
    // The same user goes into the double's account and into the stored session, so the cached
    // state and the service's answer agree.
    user_ = json::from_text<account::User>(
                R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
                R"("updated_at":"u","status":"active","permissions":["scan"]})")
                .value();
    double_->add_account({"ada@example.com", "pw", user_, std::nullopt});
    double_->set_flags_project_key(std::string(kAccountStartupKey));
    service_origin = double_->origin();
    // One attempt per validation: a retry would sleep on the virtual clock.
    ASSERT_TRUE(sim().machine().environment().set("PELMOR_AUTH_MAX_RETRY_ATTEMPTS", "1"));
    hooks = program_startup_hooks(table_);
  }

  // TearDown runs before the fixture's members are destroyed, so the runtime is shut down while
  // the double still exists.
  void TearDown() override { runtime_.shutdown(); }

  std::filesystem::path security_file(std::string_view relative) const {
    return data_folder() / std::string(relative);
  }
  // Writes a store file holding this single key and replaces what was there. Callers choose the
  // value, sealed or not, so the program reads a real file in every planted case that has one.
  void write_store(std::string_view relative, std::string_view key, const json::Value& value) {
    const auto file = security_file(relative);
    // An output stream does not create missing folders, so without this the write would silently
    // produce no file.
    std::filesystem::create_directories(file.parent_path());
    json::Value store = json::Value::object();
    store[std::string(key)] = value;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // program opens the file.
    std::ofstream(file, std::ios::binary) << store.dump();
  }
  // The tokens come from a session opened at the double, so validation can succeed, and the record
  // is sealed with the simulated machine's own data protection, so the program can unseal it.
  void plant_session() {
    const auto session = double_->open_session("ada@example.com");
    account::StoredAuthState stored;
    stored.is_authenticated = true;
    stored.user = user_;
    stored.session_token = session.token;
    stored.refresh_token = session.refresh_token;
    stored.last_validated = 1;
    stored.expires_at = "2099-01-01T00:00:00Z";
    auto sealed = account::seal_record_text(
        sim().machine().data_protection(), json::to_text(stored).value(), account::kAuthStateTexts);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    write_store(account::kAuthSessionStorePath, account::kAuthStateKey, *sealed);
  }
  void plant(Planted planted) {
    // Well-formed JSON with the fields of a sealed record, so that reading the file works and the
    // failure comes when the record is opened.
    const json::Value unsealable = *json::parse_value(R"({"version":1,"ciphertext":"AAAA"})");
    switch (planted) {
      case Planted::kNothing:
        break;
      case Planted::kCorruptAuthState:
        write_store(account::kAuthSessionStorePath, account::kAuthStateKey, unsealable);
        break;
      case Planted::kCorruptFlagSnapshot:
        write_store(feature_flags::kFeatureFlagsStorePath, feature_flags::kFeatureFlagsSnapshotKey,
                    unsealable);
        break;
      case Planted::kSession:
        plant_session();
        break;
      case Planted::kSessionUnreachable:
        plant_session();
        // The planted session is a good one; only the route that validates it drops the
        // connection. This tests an unreachable service and not a rejected session.
        double_->script("GET", "/api/v1/auth/session", {.drop = true}, 10);
        break;
      case Planted::kSessionFlagStoreFolder:
        plant_session();
        // A folder at the file's path makes opening the store fail with a real file system error.
        // The session is planted as well, so the account part can finish before the flag part
        // fails.
        std::filesystem::create_directories(security_file(feature_flags::kFeatureFlagsStorePath));
        break;
      case Planted::kAuthStoreFolder:
        // No session can be planted here, since its file would need the very path the folder
        // takes.
        std::filesystem::create_directories(security_file(account::kAuthSessionStorePath));
        break;
    }
  }

  // Runs the table's "startup:auth" row as the runner does.
  bool run_auth_row() {
    for (StartupTask& task : startup_task_table()) {
      if (task.name == "startup:auth") {
        // The task is moved out of the table, which is fine because the loop is left in the same
        // statement.
        return runtime::block_on(runtime_, run_startup_task(app_, context_, std::move(task)));
      }
    }
    // If the row is renamed or removed, the test fails with this message instead of looking like a
    // row that reported failure.
    ADD_FAILURE() << "no startup:auth row";
    return false;
  }

  // The path is compared as a prefix, so a query after it does not matter:
  // "/api/v1/desktop/presence?desktop=true" counts for "/api/v1/desktop/presence". Choose a path
  // that no other route of the same method begins with.
  std::size_t requests_to(std::string_view method, std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : double_->requests()) {
      count += request.method == method && request.target.starts_with(path);
    }
    return count;
  }
  // Waits (at most 10 s) for a request of the route.
  bool wait_for_request(std::string_view method, std::string_view path) const {
    // Real time, not the simulated clock: the request travels over loopback while the simulated
    // clock stands still.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (requests_to(method, path) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    return requests_to(method, path) > 0;
  }

  // The command's reply, when it comes within 10 s.
  std::optional<commands::InvokeReply> invoke(std::string name, std::string_view arguments) {
    auto replied = pelmor::testing::start_command(table_, app_, std::move(name), arguments);
    // A command that hangs gives nullopt, so the caller can fail with a message of its own instead
    // of waiting without end.
    if (replied.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return replied.get();
  }

  std::unique_ptr<service_double::ServiceDouble> double_;
  account::User user_;
};

// The order matters: environment first, then the program, then the planted files, then the row.
// After that the checks go from progress events and log lines to the handles, the traffic at the
// double and the commands.
TEST_P(AccountStartupTest, TheRowEndsAsItsStoresAndTheServiceSay) {
  const AccountStartupCase& c = GetParam();
  // Declared outside the branches so that the changed variable lasts until the test ends.
  std::optional<pelmor::testing::ScopedEnvironment> key;
  // The analytics origin and the project key are the machine's own variables. Without them the
  // user's environment holds a key, which makes no client.
  if (c.keyed) {
    sim().environment().set_machine(feature_flags::kAnalyticsOriginVariable, double_->origin());
    sim().environment().set_machine(feature_flags::kAnalyticsProjectKeyVariable,
                                    kAccountStartupKey);
    // The variable is cleared in the process environment, so a client can only come from the
    // machine's own value.
    key.emplace(std::string(feature_flags::kAnalyticsProjectKeyVariable), std::nullopt);
  } else {
    sim().environment().set_machine(feature_flags::kAnalyticsOriginVariable, std::nullopt);
    sim().environment().set_machine(feature_flags::kAnalyticsProjectKeyVariable, std::nullopt);
    // Here the key is present only where it must not count; has_client is expected to be false
    // further down.
    key.emplace(std::string(feature_flags::kAnalyticsProjectKeyVariable),
                std::string(kAccountStartupKey));
  }
  prepare();
  make_data_folder();
  plant(c.planted);
  // Starts after planting, so the captured lines belong to the row and what follows it.
  log::testing::CaptureOutput capture;

  const bool succeeded = run_auth_row();
  const std::vector<std::string> events = progress();
  if (c.failure.empty()) {
    EXPECT_TRUE(succeeded);
    // The whole list is compared, so an extra or repeated event fails as well.
    EXPECT_EQ(events, (std::vector<std::string>{"authService:started", "authService:completed"}));
    EXPECT_TRUE(capture.find(Level::warn, "Failed to initialize authentication services").empty());
  } else {
    EXPECT_FALSE(succeeded);
    ASSERT_EQ(events.size(), 2u);
    // Only the start is compared, because the expected texts stop where the detail of the
    // underlying error begins.
    EXPECT_TRUE(events[1].starts_with("authService:failed:" + c.failure)) << events[1];
    const auto warned = capture.find(Level::warn, "Failed to initialize authentication services");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].field_text("error").value_or("").starts_with(c.failure))
        << warned[0].line;
    // The full text, detail included, has to be the same in the log and in the progress event.
    EXPECT_EQ("authService:failed:" + warned[0].field_text("error").value_or(""), events[1]);
  }

  // The lines in their order.
  const std::vector<log::testing::CapturedEvent> logged = capture.events();
  // The index only moves forward, which is what enforces the order. If A and C are expected and A,
  // B, C were logged, A matches at 0, B is skipped and C matches at 2; C before A would leave A
  // found and C missing.
  std::size_t at = 0;
  for (const StartupLine& line : c.lines) {
    while (at < logged.size() && !(logged[at].level == line.level &&
                                   logged[at].line.find(line.text) != std::string::npos)) {
      ++at;
    }
    EXPECT_LT(at, logged.size()) << "missing, or out of order: " << line.text;
    // Stops at the first missing line; with the log used up, every later line would be reported as
    // missing too.
    if (at == logged.size()) break;
    // Steps past the match so that one event cannot satisfy two expected lines.
    ++at;
  }

  // Both handles are settled: a reader never waits.
  const auto session = account::auth_handle_of(app_.state())->try_read();
  // In the case where the session is not published, the handle must hold the error itself, so that
  // later readers learn why there is no service.
  if (c.session_published) {
    ASSERT_TRUE(session.has_value()) << session.error().display();
    EXPECT_NE(*session, nullptr);
  } else {
    ASSERT_FALSE(session.has_value());
    EXPECT_NE(session.error().display().find("Failed to create auth service: "), std::string::npos)
        << session.error().display();
  }
  const auto flags = feature_flags::feature_flags_handle_of(app_.state())->try_read();
  if (c.flags_published) {
    ASSERT_TRUE(flags.has_value()) << flags.error().display();
    ASSERT_NE(*flags, nullptr);
    // A missing key does not fail the row: the service is published without a client.
    EXPECT_EQ((*flags)->has_client(), c.keyed);
    // Refreshed once: for the stored user, who is kept while the service cannot be reached;
    // without one, nothing is asked and the snapshot stays empty (a corrupt one is not used).
    const feature_flags::FeatureFlagsSnapshot snapshot =
        runtime::block_on(runtime_, (*flags)->current_snapshot());
    if (keeps_session(c.planted)) {
      EXPECT_EQ(snapshot.user_id, "u1");
      // Exactly one, so a second refresh during start-up would fail the test as surely as none.
      EXPECT_EQ(requests_to("POST", "/flags/"), 1u);
    } else {
      EXPECT_EQ(snapshot, feature_flags::FeatureFlagsSnapshot{});
      EXPECT_EQ(requests_to("POST", "/flags/"), 0u);
    }
  } else {
    // Both failing rows come through here, as a failed account set-up leaves the flag handle with
    // an error too. The prefix is put back by hand because the expected text starts with it and
    // message() leaves it out.
    ASSERT_FALSE(flags.has_value());
    // The flag handle holds the row's text without its kind.
    EXPECT_TRUE(
        ("Operation failed: " + std::string(flags.error().message())).starts_with(c.failure))
        << flags.error().display();
  }

  // A restored session sends its heartbeat at once and polls one period later.
  constexpr std::string_view kPresence = "/api/v1/desktop/presence";
  constexpr std::string_view kUnread = "/api/v1/users/notifications/unread-count";
  if (c.signed_in) {
    EXPECT_TRUE(wait_for_request("POST", kPresence));
  }
  // Counted before the clock moves, so the later comparison proves that a new poll came from the
  // advance.
  const std::size_t polls = requests_to("GET", kUnread);
  // Moves the virtual clock, so the polling period passes without the test waiting for it.
  clock_.advance(61s);
  if (c.signed_in) {
    EXPECT_TRUE(wait_for_request("GET", kUnread));
    EXPECT_GT(requests_to("GET", kUnread), polls);
  } else {
    // A real pause gives an unwanted request time to arrive; without it the zero counts could pass
    // simply by being read too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(requests_to("POST", kPresence), 0u);
    EXPECT_EQ(requests_to("GET", kUnread), 0u);
  }

  // The flag command and a gated command answer at once, whatever the row left.
  const auto snapshot = invoke("get_feature_flags_snapshot", "{}");
  ASSERT_TRUE(snapshot.has_value()) << "get_feature_flags_snapshot did not answer";
  EXPECT_EQ(snapshot->status == commands::ReplyStatus::kOk, c.flags_published) << snapshot->body;
  const auto gated = invoke("clean_scan_results", R"({"scanResults":[]})");
  ASSERT_TRUE(gated.has_value()) << "clean_scan_results did not answer";
  // Nobody with the cleaner flags is signed in: refused by the gate or for the failure.
  EXPECT_NE(gated->status, commands::ReplyStatus::kOk) << gated->body;
  // With no account service, both commands have to pass on the original failure. This ties the
  // reply's text to the cause and not just to a refusal.
  if (!c.session_published) {
    EXPECT_NE(gated->body.find("Failed to create auth service"), std::string::npos) << gated->body;
    EXPECT_NE(snapshot->body.find("Failed to create auth service"), std::string::npos)
        << snapshot->body;
  }
}

// These four lines are shared by several rows. They are kept as constants so that a changed log
// text is edited in one place.
constexpr StartupLine kCreated{Level::info, "AuthService created successfully"};
constexpr StartupLine kInitialized{Level::info,
                                   "AuthService initialized successfully - cached state loaded"};
constexpr StartupLine kNoSession{Level::info,
                                 "No authenticated desktop session restored on startup"};
constexpr StartupLine kFlagsCreated{Level::info, "FeatureFlagsService created successfully"};

// The trailing function names each test after its case, as in
// Rows/AccountStartupTest.TheRowEndsAsItsStoresAndTheServiceSay/FreshInstallation. Unreadable
// records and an unreachable service still let the row succeed; only a store that cannot be opened
// fails it. UnopenableFlagStore still expects heartbeat and polling because the session is
// restored before the flag store is opened, while FailingAccountSetUp expects neither handle to be
// published.
INSTANTIATE_TEST_SUITE_P(
    Rows, AccountStartupTest,
    ::testing::Values(
        signed_out_row("FreshInstallation", Planted::kNothing, true,
                       {kCreated, kInitialized, kNoSession, kFlagsCreated}),
        signed_out_row("CorruptAuthState", Planted::kCorruptAuthState, true,
                       {kCreated,
                        {Level::error, "Failed to decode stored auth state"},
                        {Level::debug, "No stored session found"},
                        kInitialized,
                        kNoSession,
                        kFlagsCreated}),
        signed_out_row("CorruptFlagSnapshot", Planted::kCorruptFlagSnapshot, true,
                       {kCreated,
                        kInitialized,
                        kNoSession,
                        {Level::error, "Failed to decode stored feature flags snapshot"},
                        kFlagsCreated}),
        signed_out_row("ValidationError", Planted::kSessionUnreachable, true,
                       {kCreated,
                        {Level::warn, "Network error during startup validation, will retry later"},
                        kInitialized,
                        {Level::warn, "Failed to validate cached desktop session during startup"},
                        kFlagsCreated}),
        AccountStartupCase{"RestoredSession",
                           Planted::kSession,
                           true,
                           {kCreated,
                            {Level::info, "Session validated successfully on startup"},
                            kInitialized,
                            {Level::info, "Started notification polling"},
                            kFlagsCreated},
                           "",
                           true,
                           true,
                           true},
        AccountStartupCase{"UnopenableFlagStore",
                           Planted::kSessionFlagStoreFolder,
                           true,
                           {kCreated,
                            {Level::info, "Session validated successfully on startup"},
                            kInitialized,
                            {Level::info, "Started notification polling"},
                            {Level::warn,
                             "Failed to create feature flags service: Operation failed: Failed to "
                             "initialize feature flags storage: "},
                            {Level::warn, "Failed to initialize authentication services"},
                            {Level::error, "Critical startup task failed"}},
                           "Operation failed: Failed to create feature flags service: Operation "
                           "failed: Failed to initialize feature flags storage: ",
                           true,
                           false,
                           true},
        signed_out_row("EmptyProjectKey", Planted::kNothing, false,
                       {kCreated,
                        kInitialized,
                        kNoSession,
                        {Level::warn,
                         "Feature flag client is disabled because no PostHog project key was "
                         "configured"},
                        kFlagsCreated}),
        AccountStartupCase{"FailingAccountSetUp",
                           Planted::kAuthStoreFolder,
                           true,
                           {{Level::warn, "Failed to create auth service: "},
                            {Level::warn, "Failed to initialize authentication services"},
                            {Level::error, "Critical startup task failed"}},
                           "Operation failed: Failed to create auth service: ",
                           false,
                           false,
                           false}),
    [](const ::testing::TestParamInfo<AccountStartupCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelmor::app
