#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "core/system_error.hpp"
#include "support/thread_stop.hpp"
#include "test_records.hpp"

namespace pelmor::commands {
namespace {

using namespace testing;  // the stand-in records

// Every reply a call receives, from whichever thread sends it.
class Replies {
 public:
  // The channel keeps a pointer to this object, so the object must outlive the call. Tests with a
  // local Replies wait for the runtime to go idle before it leaves scope.
  ReplyChannel channel() {
    return ReplyChannel([this](InvokeReply reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
    });
  }
  // Returns a copy taken under the lock, so the caller can walk it while another thread is still
  // adding replies.
  std::vector<InvokeReply> all() const {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  // Mutable because `all` is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<InvokeReply> replies_;
};

// Dereferences the parse result unchecked; pass well-formed JSON only.
json::Value arguments(std::string_view text) { return *json::parse_value(text); }

struct Calls {
  std::atomic<int> open_url = 0;
  std::atomic<int> login = 0;
  std::mutex mutex;
  std::optional<std::string> last_url;
  std::optional<std::uint32_t> page, page_size;
  std::optional<OperationJournalFeature> feature;
  std::string locale;
  std::thread::id login_thread;
};

// Registers one handler for each shape of command: plain and awaiting, with and without a value,
// with optional arguments, with managed state, and with an error that cannot be written.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The listed names pair up with the handler's parameters by position, injected ones such as
    // `app` included. They are the declared snake_case names; the caller sends the camelCase form.
    ASSERT_TRUE(
        table_.register_command("open_url", {"app", "url"},
                                [this](AppHandle, std::string url) -> base::Result<void, AppError> {
                                  ++calls_.open_url;
                                  std::lock_guard lock(calls_.mutex);
                                  calls_.last_url = url;
                                  if (url.empty())
                                    return base::Unexpected<AppError>(AppError{"URL is empty"});
                                  return {};
                                }));
    // Returns an awaitable, so the body runs as a coroutine on the runtime. The password `right`
    // succeeds, any other gives the Auth error, and the address `two@factor` alone turns on the
    // second-factor flag.
    ASSERT_TRUE(table_.register_command(
        "login", {"app", "email", "password"},
        [this](AppHandle, std::string email, std::string password)
            -> asio::awaitable<base::Result<AuthLoginResult, DomainError>> {
          ++calls_.login;
          calls_.login_thread = std::this_thread::get_id();
          if (password != "right") {
            co_return base::Unexpected<DomainError>(DomainError{"Auth", "Invalid credentials"});
          }
          co_return AuthLoginResult{email == "two@factor"};
        }));
    // An ordinary function rather than a coroutine, yet the catalogue marks this command as
    // spawned, so it too runs as a task.
    ASSERT_TRUE(table_.register_command(
        "fetch_operation_journal", {"app", "page", "page_size", "feature"},
        [this](AppHandle, std::optional<std::uint32_t> page, std::optional<std::uint32_t> page_size,
               std::optional<OperationJournalFeature> feature)
            -> base::Result<Page<OperationJournalEntry>, DomainError> {
          std::lock_guard lock(calls_.mutex);
          calls_.page = page;
          calls_.page_size = page_size;
          calls_.feature = feature;
          // Without a page the reply says page 1, while calls_.page stays empty. The tests can
          // thus tell a missing argument from an explicit 1.
          return Page<OperationJournalEntry>{{{"cleaned"}}, page.value_or(1)};
        }));
    // Returns nothing at all, unlike open_url with its Result<void>; both reply with `null`.
    ASSERT_TRUE(table_.register_command("set_locale_cmd", {"app", "locale"},
                                        [this](AppHandle, std::string locale) {
                                          std::lock_guard lock(calls_.mutex);
                                          calls_.locale = locale;
                                        }));
    ASSERT_TRUE(table_.register_command(
        "test_dns_latency", {"app", "server_ids", "test_encrypted", "skip_history"},
        [](AppHandle, std::vector<std::string> ids, bool, std::optional<bool>)
            -> asio::awaitable<base::Result<std::map<std::string, double>, DomainError>> {
          // A std::map keeps its keys sorted, which makes the expected JSON text stable.
          std::map<std::string, double> latencies;
          for (const auto& id : ids) latencies[id] = 12.5;
          co_return latencies;
        }));
    // `state` is taken from the application's managed state, not from the JSON, and it comes
    // before server_id. A call without it is refused before any key is read.
    ASSERT_TRUE(table_.register_command(
        "apply_dns_settings", {"app", "state", "server_id", "use_encrypted", "is_windows_11"},
        [](AppHandle, State<DnsOptimizerState> state, std::string server_id, bool,
           bool) -> asio::awaitable<base::Result<ApplyDnsResult, DomainError>> {
          co_return ApplyDnsResult{server_id + "/" + state->preferred};
        }));
    ASSERT_TRUE(table_.register_command(
        "write_text_to_clipboard", {"text"}, [](std::string text) -> base::Result<void, AppError> {
          // An error whose message cannot be written as JSON.
          return base::Unexpected<AppError>(AppError{text + "\xff"});
        }));
  }

  // The handlers write to calls_ and the channels to replies_, and both members are destroyed
  // before the runtime. A task still running at that point would write to dead objects.
  void TearDown() override { runtime_.wait_idle(); }

  // Dispatches and lets every task that the call spawned finish.
  bool invoke(std::string name, std::string_view args = "{}") {
    const bool handled = table_.dispatch_invoke(
        {std::move(name), arguments(args), CallSource{app_, "main"}, replies_.channel()});
    // Needed for spawned commands, whose reply may come after dispatch_invoke has returned.
    runtime_.wait_idle();
    return handled;
  }

  // Reads replies_ as it stands, so it fits after exactly one call that used that collector. The
  // placeholder avoids reading an empty vector after the size check has failed.
  InvokeReply only_reply() {
    const auto all = replies_.all();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? InvokeReply{ReplyStatus::kError, "<no reply>"} : all.front();
  }

  // Two workers are what the span test near the end relies on: holding one of them leaves exactly
  // one place for a body to run.
  static runtime::RuntimeOptions two_workers() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  // First of the members, so that it is built before the table that refers to it and destroyed
  // last.
  runtime::Runtime runtime_{two_workers()};
  CommandTable table_{runtime_};
  AppHandle app_;
  Replies replies_;
  Calls calls_;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  for (const std::string_view name :
       {"Login", "LOGIN", "login ", " login", "", "logi", "loginx", "scan_cleanup_entri"}) {
    // The arguments would be accepted by login, so only the name can be the reason for the
    // failure.
    EXPECT_FALSE(invoke(std::string(name), R"({"email":"a","password":"right"})")) << name;
  }
  // One character longer than the longest catalogue name.
  EXPECT_FALSE(invoke(std::string(37, 'x')));
  EXPECT_EQ(calls_.login, 0);
  EXPECT_TRUE(replies_.all().empty()) << "an unknown name is released without a reply";

  EXPECT_TRUE(invoke("login", R"({"email":"a","password":"right"})"));
  EXPECT_EQ(calls_.login, 1);
  // The dispatcher sends nothing for an unknown name; the caller builds the text with this
  // function.
  EXPECT_EQ(command_not_found_text("Login"), "Command Login not found");
}

TEST_F(DispatcherTest, CatalogueCommandWithoutHandlerIsNotHandled) {
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(invoke("get_startup_apps", "{}"));
  EXPECT_TRUE(replies_.all().empty());
  // The caller sees the same false as for an unknown name. The warning is what tells the two cases
  // apart.
  EXPECT_TRUE(capture.contains(log::Level::warn, "Command get_startup_apps has no handler"));
}

TEST_F(DispatcherTest, SynchronousCommandRepliesBeforeDispatchReturns) {
  // Goes around `invoke`, whose wait for an idle runtime would hide a reply that came late.
  std::vector<InvokeReply> seen;
  const bool handled = table_.dispatch_invoke(
      {"open_url", arguments(R"({"url":"https://example.org"})"), CallSource{app_, "main"},
       ReplyChannel([&](InvokeReply reply) { seen.push_back(std::move(reply)); })});
  EXPECT_TRUE(handled);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, ReplyStatus::kOk);
  EXPECT_EQ(seen[0].body, "null");
  EXPECT_EQ(calls_.last_url, "https://example.org");
}

TEST_F(DispatcherTest, ASystemErrorAnswersInItsBridgeForm) {
  // Added by this test to the handlers of the fixture. The two stream ids select two kinds of
  // SystemError.
  ASSERT_TRUE(table_.register_command(
      "stop_metrics_stream", {"stream_id"},
      [](std::uint64_t stream_id) -> base::Result<void, core::SystemError> {
        if (stream_id == 1) return base::Unexpected(core::SystemError::monitoring("no stream 1"));
        return base::Unexpected(
            core::SystemError::gpu(core::GpuMetricsError::unavailable("AMD", "none")));
      }));
  std::vector<InvokeReply> seen;
  // The id is spliced into the text as a number, giving `{"streamId":1}` and then
  // `{"streamId":2}`. The command is synchronous, so both replies are in `seen` when the loop
  // ends.
  for (const char* id : {"1", "2"}) {
    ASSERT_TRUE(table_.dispatch_invoke(
        {"stop_metrics_stream", arguments(std::string(R"({"streamId":)") + id + "}"),
         CallSource{app_, "main"},
         ReplyChannel([&](InvokeReply reply) { seen.push_back(std::move(reply)); })}));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].status, ReplyStatus::kError);
  // A monitoring error is written as a plain JSON string with a prefix, a GPU error as an object
  // with a `type` field. Code that reads these errors has to accept both forms.
  EXPECT_EQ(seen[0].body, R"("Monitoring Error: no stream 1")");
  EXPECT_EQ(seen[1].body, R"({"type":"unavailable","vendor":"AMD","reason":"none"})");
}

TEST_F(DispatcherTest, AsynchronousCommandReturnsBeforeItsBodyRuns) {
  // Holds the handler back until the test has looked at `ran`, so the order is forced rather than
  // left to timing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ran = false;
  ASSERT_TRUE(table_.register_command(
      "has_permission", {"app", "permission"},
      [&](AppHandle, std::string permission) -> base::Result<bool, DomainError> {
        released.wait();  // holds a worker, never the dispatching thread
        ran = true;
        return permission == "admin";
      }));
  std::promise<InvokeReply> replied;
  // If the body ran on this thread, the call would never return, because the release comes only
  // after it.
  const bool handled = table_.dispatch_invoke(
      {"has_permission", arguments(R"({"permission":"admin"})"), CallSource{app_, "main"},
       ReplyChannel([&](InvokeReply reply) { replied.set_value(std::move(reply)); })});
  EXPECT_TRUE(handled);
  // Cannot race: whether or not a worker has entered the body by now, it cannot get past the wait
  // before the release below.
  EXPECT_FALSE(ran);
  release.set_value();
  // Blocks until the reply arrives, which is after the handler has set `ran`.
  const InvokeReply reply = replied.get_future().get();
  EXPECT_TRUE(ran);
  EXPECT_EQ(reply.status, ReplyStatus::kOk);
  EXPECT_EQ(reply.body, "true");
}

TEST_F(DispatcherTest, AwaitingBodyRunsOnTheRuntime) {
  EXPECT_TRUE(invoke("login", R"({"email":"two@factor","password":"right"})"));
  // The handler noted its thread on entry; a spawned body must not be on the dispatching one.
  EXPECT_NE(calls_.login_thread, std::this_thread::get_id());
  const auto reply = only_reply();
  EXPECT_EQ(reply.status, ReplyStatus::kOk);
  EXPECT_EQ(reply.body, R"({"requiresTwoFactor":true})");
}

// `text` is the message itself, without the JSON quoting it has in the reply body.
struct RefusalCase {
  std::string_view command;
  std::string_view args;
  std::string_view text;
};

TEST_F(DispatcherTest, ArgumentsThatCannotBeReadRefuseTheCall) {
  // Keys are matched with their case, so `URL` does not stand in for `url`. For most commands here
  // a missing key gives the bare message, while login puts it inside the `invalid args` form. The
  // apply_dns_settings case also lacks isWindows11, but the state parameter comes earlier in the
  // list and is the one reported.
  const RefusalCase cases[] = {
      {"open_url", "{}", "command open_url missing required key url"},
      {"open_url", R"({"URL":"x"})", "command open_url missing required key url"},
      {"open_url", R"({"url":null})",
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", R"({"url":7})",
       "invalid args `url` for command `open_url`: invalid type: integer `7`, expected a string"},
      // The account commands wrap a missing key as well.
      {"login", R"({"password":"right"})",
       "invalid args `email` for command `login`: command login missing required key email"},
      {"fetch_operation_journal", R"({"page":-1})",
       "invalid args `page` for command `fetch_operation_journal`: invalid value: integer `-1`, "
       "expected u32"},
      {"fetch_operation_journal", R"({"feature":"Booster"})",
       "invalid args `feature` for command `fetch_operation_journal`: unknown variant `Booster`, "
       "expected `booster` or `cleaner`"},
      // The first parameter that fails ends the call; later ones are not looked at.
      {"test_dns_latency", R"({"serverIds":"one","testEncrypted":"yes"})",
       "invalid args `serverIds` for command `test_dns_latency`: invalid type: string \"one\", "
       "expected a sequence"},
      {"test_dns_latency", R"({"serverIds":[],"testEncrypted":"yes"})",
       "invalid args `testEncrypted` for command `test_dns_latency`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"test_dns_latency", R"({"serverIds":[]})",
       "command test_dns_latency missing required key testEncrypted"},
      {"apply_dns_settings", R"({"serverId":"x","useEncrypted":true})",
       "command apply_dns_settings takes the managed state `state`, which was never registered"},
  };
  for (const auto& c : cases) {
    // A collector of its own for each case keeps the count of one exact and the failures apart.
    Replies replies;
    EXPECT_TRUE(table_.dispatch_invoke(
        {std::string(c.command), arguments(c.args), CallSource{app_, "main"}, replies.channel()}));
    // Some of these commands are spawned, and `replies` goes out of scope at the end of the
    // iteration.
    runtime_.wait_idle();
    const auto all = replies.all();
    ASSERT_EQ(all.size(), 1u) << c.command << " " << c.args;
    EXPECT_EQ(all[0].status, ReplyStatus::kRefused) << c.args;
    // Compared as parsed values, so the quotes in a text such as `string "one"` need no JSON
    // escaping in the table.
    EXPECT_EQ(*json::parse_value(all[0].body), json::Value(std::string(c.text))) << c.args;
  }
  // Checked after all the cases: a refused call must not have reached its handler.
  EXPECT_EQ(calls_.open_url, 0) << "the URL opener is not called";
  EXPECT_EQ(calls_.login, 0);
}

TEST_F(DispatcherTest, BytesPayloadCannotFeedKeyedArguments) {
  // A payload of raw bytes has no keys to look up, so the first keyed parameter ends the call with
  // a message of its own instead of `missing required key`.
  EXPECT_TRUE(table_.dispatch_invoke(
      {"open_url", RawPayload{{1, 2, 3}}, CallSource{app_, "main"}, replies_.channel()}));
  const auto reply = only_reply();
  EXPECT_EQ(reply.status, ReplyStatus::kRefused);
  EXPECT_EQ(
      reply.body,
      R"("command open_url expected a value for key url but the IPC call used a bytes payload")");
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeLeftOutOrNull) {
  EXPECT_TRUE(invoke("fetch_operation_journal", "{}"));
  EXPECT_EQ(only_reply().body, R"({"entries":[{"summary":"cleaned"}],"page":1})");
  // Checks what the handler was given. The page 1 in the reply above is its own default.
  EXPECT_EQ(calls_.page, std::nullopt);
  EXPECT_EQ(calls_.page_size, std::nullopt);
  EXPECT_EQ(calls_.feature, std::nullopt);

  // only_reply expects a single reply in replies_, so the second call collects its replies
  // elsewhere.
  Replies second;
  EXPECT_TRUE(table_.dispatch_invoke(
      {"fetch_operation_journal",
       arguments(R"({"page":3,"pageSize":null,"feature":"cleaner","page_size":9,"extra":1})"),
       CallSource{app_, "main"}, second.channel()}));
  runtime_.wait_idle();
  EXPECT_EQ(calls_.page, 3u);
  // The request has pageSize as null and page_size as 9. A value of 9 here would mean that the
  // declared name had been read; the unknown key `extra` is ignored.
  EXPECT_EQ(calls_.page_size, std::nullopt) << "only the camelCase key is read";
  EXPECT_EQ(calls_.feature, OperationJournalFeature::kCleaner);
}

TEST_F(DispatcherTest, RepliesCarryTheJsonOfTheResult) {
  EXPECT_TRUE(invoke("login", R"({"email":"a","password":"wrong"})"));
  auto reply = only_reply();
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_EQ(reply.body, R"({"domain":"Auth","message":"Invalid credentials"})");

  // One collector per call, since replies from spawned commands may arrive in any order.
  Replies error, no_value, map;
  table_.dispatch_invoke(
      {"open_url", arguments(R"({"url":""})"), CallSource{app_, "main"}, error.channel()});
  table_.dispatch_invoke({"set_locale_cmd", arguments(R"({"locale":"de"})"),
                          CallSource{app_, "main"}, no_value.channel()});
  table_.dispatch_invoke({"test_dns_latency",
                          arguments(R"({"serverIds":["a","b"],"testEncrypted":false})"),
                          CallSource{app_, "main"}, map.channel()});
  runtime_.wait_idle();
  // `at` throws when no reply came, which fails the test instead of reading past the end.
  EXPECT_EQ(error.all().at(0).status, ReplyStatus::kError);
  EXPECT_EQ(error.all().at(0).body, R"({"message":"URL is empty"})");
  EXPECT_EQ(no_value.all().at(0).status, ReplyStatus::kOk);
  EXPECT_EQ(no_value.all().at(0).body, "null");
  // The argument reached the handler even though its reply is only `null`.
  EXPECT_EQ(calls_.locale, "de");
  EXPECT_EQ(map.all().at(0).body, R"({"a":12.5,"b":12.5})");
}

TEST_F(DispatcherTest, ErrorThatCannotBeWrittenRepliesWithTheWritersMessage) {
  // The input is plain ASCII. The handler adds a byte that is never valid in UTF-8, so it is the
  // writing of the error that fails; the call still gets a reply, and its status stays kError.
  EXPECT_TRUE(invoke("write_text_to_clipboard", R"({"text":"abc"})"));
  const auto reply = only_reply();
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_EQ(reply.body, R"("string contains invalid UTF-8 characters")");
}

TEST_F(DispatcherTest, ManagedStateComesFromTheApplication) {
  // Has to happen before the call: the refusal table shows the same command turned away when the
  // state was never registered.
  ASSERT_TRUE(app_.state().manage(std::make_shared<DnsOptimizerState>()));
  EXPECT_FALSE(app_.state().manage(std::make_shared<DnsOptimizerState>())) << "once per type";
  EXPECT_TRUE(invoke("apply_dns_settings",
                     R"({"serverId":"quad9","useEncrypted":true,"isWindows11":false})"));
  // The part after the slash is the `preferred` value of the default-constructed state, which
  // shows that the handler received the managed object.
  EXPECT_EQ(only_reply().body, R"({"serverId":"quad9/cloudflare"})");
}

TEST_F(DispatcherTest, RequestSpansNameTheCommandAndNeverItsArguments) {
  log::testing::CaptureOutput capture;
  // Each invoke waits for an idle runtime, so the spans of login are complete before those of
  // open_url begin and the order below is fixed.
  EXPECT_TRUE(invoke("login", R"({"email":"me@example.org","password":"hunter2-secret"})"));
  EXPECT_TRUE(invoke("open_url", R"({"url":"https://example.org"})"));

  std::vector<log::testing::CapturedSpan> opened;
  // An edge is reported when a span opens and again when it closes. The fields are searched on
  // both, while only the openings are kept for the order check.
  for (const auto& edge : capture.span_edges()) {
    if (edge.opened) opened.push_back(edge.span);
    for (const auto& field : edge.span.fields) {
      EXPECT_EQ(field.value.text().find("hunter2"), std::string::npos) << field.key;
      EXPECT_EQ(field.value.text().find("me@example.org"), std::string::npos) << field.key;
    }
  }
  // The rendered lines are searched too, as a value could reach the log without being a span
  // field.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos);

  std::vector<std::string> names;
  for (const auto& span : opened) names.push_back(span.name);
  // Only the arguments that come from the JSON are decoded; the application handle is not.
  const std::vector<std::string> expected = {
      "ipc::request::handler",         "ipc::request::run",     "ipc::request::deserialize_arg",
      "ipc::request::deserialize_arg", "ipc::request::handler", "ipc::request::run",
      "ipc::request::deserialize_arg"};
  // Fatal, since fixed indexes follow: 0 to 3 are login's handler, run and two arguments, 4 to 6
  // are open_url's handler, run and one argument.
  ASSERT_EQ(names, expected);

  const auto& handler = opened[0];
  EXPECT_EQ(handler.target, "pelmor::commands");
  EXPECT_EQ(handler.level, log::Level::debug);
  EXPECT_EQ(handler.field("cmd")->text(), "login");
  EXPECT_EQ(handler.field("kind")->text(), "async");
  // The exact line changes with edits, so only a non-zero value is required.
  EXPECT_GT(handler.field("loc.line")->unsigned_integer(), 0u);
  EXPECT_EQ(handler.field("loc.col")->text(), "0");
  EXPECT_EQ(handler.field("is_internal")->text(), "false");
  EXPECT_EQ(opened[4].field("cmd")->text(), "open_url");
  EXPECT_EQ(opened[4].field("kind")->text(), "sync");
  EXPECT_TRUE(opened[1].fields.empty());
  EXPECT_EQ(opened[1].level, log::Level::debug);
  EXPECT_EQ(opened[2].level, log::Level::trace);

  // The arguments are named by key, in parameter order, inside the run span.
  EXPECT_EQ(opened[2].field("arg")->text(), "email");
  EXPECT_EQ(opened[3].field("arg")->text(), "password");
  EXPECT_EQ(opened[6].field("arg")->text(), "url");
  // Each decoding span has its own call's run span as parent: 1 for login, 5 for open_url.
  EXPECT_EQ(opened[2].parent_id, opened[1].id);
  EXPECT_EQ(opened[6].parent_id, opened[5].id);
  EXPECT_NE(opened[1].parent_id, opened[0].id) << "the handler span encloses nothing";

  // The handler span closes before the run span opens.
  const auto edges = capture.span_edges();
  ASSERT_GE(edges.size(), 3u);
  // Edge 0 opens the handler span and edge 1 closes the same one, so nothing can be nested in it.
  EXPECT_TRUE(edges[0].opened);
  EXPECT_FALSE(edges[1].opened);
  EXPECT_EQ(edges[1].span.id, opened[0].id);
}

// Blocks the worker thread itself instead of suspending, so that worker can run nothing else until
// `released` is set. The caller keeps `hold` alive until the task has ended.
asio::awaitable<void> hold_dispatch_worker(pelmor::testing::ThreadStop* hold) {
  hold->reached.set();
  hold->released.wait();
  co_return;
}

// The body of an asynchronous command logs before and after a wait; the test makes it go on on
// the other of the two workers. Every line of the call carries the spans of the dispatching
// thread (the request's) and the run span, and the workers keep none of them afterwards.
TEST_F(DispatcherTest, AnAwaitingBodyLogsInsideTheRequestAndRunSpansOnEitherWorker) {
  runtime::Signal go_on;
  pelmor::testing::ThreadFlag waiting;
  // The fixture's table already has a login handler, so this body is registered in a table of its
  // own on the same runtime.
  CommandTable table(runtime_);
  ASSERT_TRUE(table.register_command(
      "login", {"app", "email", "password"},
      [&](AppHandle, std::string, std::string)
          -> asio::awaitable<base::Result<AuthLoginResult, DomainError>> {
        // Taken before `waiting` is set. A notify_all that lands between the flag and the co_await
        // is then already newer than `seen` and is not missed.
        const auto seen = go_on.generation();
        PELMOR_LOG_INFO("pelmor::tests", "body before its wait");
        waiting.set();
        co_await go_on.notified_after(seen);
        PELMOR_LOG_INFO("pelmor::tests", "body after its wait");
        co_return AuthLoginResult{false};
      }));
  log::testing::CaptureOutput capture;
  std::promise<InvokeReply> replied;
  {
    // The steps force the move: `first` occupies one worker, so the body starts on the other; once
    // it is suspended, `second` takes that other worker; then `first` lets go, and its worker is
    // the only one that can resume the body.
    pelmor::testing::ThreadStop first, second;
    runtime::spawn(runtime_, hold_dispatch_worker(&first));
    first.reached.wait();
    {
      // Lives only in this inner block, so the request span's guard is gone before the body
      // resumes. The line logged after the wait must carry the span all the same.
      const auto request = PELMOR_SPAN_INFO("pelmor::shell", "ipc::request", log::field("id", 7));
      ASSERT_TRUE(table.dispatch_invoke(
          {"login", arguments(R"({"email":"a@b","password":"p"})"), CallSource{app_, "main"},
           ReplyChannel([&](InvokeReply reply) { replied.set_value(std::move(reply)); })}));
    }
    // Without this wait `second` could take the free worker before the body had run its first
    // half.
    waiting.wait();
    runtime::spawn(runtime_, hold_dispatch_worker(&second));
    second.reached.wait();
    first.released.set();
    go_on.notify_all();  // only the first worker is free
    // Blocks until the body has finished on the first worker, while the second is still held.
    EXPECT_EQ(replied.get_future().get().body, R"({"requiresTwoFactor":false})");
    // The held worker lets go and its task ends before the stops go out of scope: a waiter
    // still inside its wait would read them after they are gone.
    second.released.set();
    runtime_.wait_idle();
  }
  const auto events = capture.events();
  // Returns a pointer into `events`, which therefore stays in scope for the rest of the test; null
  // when the message was not logged.
  const auto line = [&](std::string_view message) -> const log::testing::CapturedEvent* {
    for (const auto& event : events) {
      if (event.message == message) return &event;
    }
    return nullptr;
  };
  const auto* before = line("body before its wait");
  const auto* after = line("body after its wait");
  ASSERT_TRUE(before && after);
  // Confirms that the arrangement worked. On a single thread the span checks below would prove
  // nothing about the move.
  EXPECT_NE(before->thread_id, after->thread_id);
  for (const auto* event : {before, after}) {
    std::vector<std::string> names;
    for (const auto& span : event->spans) names.push_back(span.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ipc::request", "ipc::request::run"}))
        << event->message;
    // The first span in the list is the outermost, the request opened by the dispatching thread,
    // with its field intact.
    EXPECT_EQ(event->spans.front().field("id")->integer(), 7);
  }
  // The run span closed once, after the reply.
  std::size_t closed = 0;
  // A span re-entered when the body resumes must not count as closed at the suspension, so one
  // closing edge is expected for the whole call.
  for (const auto& edge : capture.span_edges()) {
    if (!edge.opened && edge.span.name == "ipc::request::run") ++closed;
  }
  EXPECT_EQ(closed, 1u);
  // Drops the lines of the call, so only the bystander events are left for the final loop.
  capture.clear();
  // Unrelated coroutines on the same runtime must log with no spans. Several rounds raise the
  // chance of meeting a worker that kept some.
  for (int i = 0; i < 4; ++i) {
    runtime::block_on(runtime_, []() -> asio::awaitable<void> {
      PELMOR_LOG_INFO("pelmor::tests", "bystander");
      co_return;
    }());
  }
  for (const auto& event : capture.events()) EXPECT_TRUE(event.spans.empty()) << event.line;
}

TEST_F(DispatcherTest, ReplyChannelSettlesOnce) {
  int sent = 0;
  ReplyChannel channel([&](InvokeReply) { ++sent; });
  // The channel counts as open until its first reply.
  EXPECT_TRUE(channel.open());
  // The first answer settles the channel. Later ones are dropped silently whatever their kind, so
  // of `resolve`, `resolve` and `refuse` only one reaches the callback.
  channel.resolve("1");
  channel.resolve("2");
  channel.refuse("3");
  EXPECT_EQ(sent, 1);
  EXPECT_FALSE(channel.open());
}

}  // namespace
}  // namespace pelmor::commands
