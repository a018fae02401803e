// A call of a trivial command through the dispatcher, measured against the least any call
// costs: parsing the same argument bytes and writing the same reply, in the same run.
#include <benchmark/benchmark.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/side_by_side.hpp"
#include "commands/builtin_commands.hpp"
#include "commands/command_table.hpp"
#include "commands/invoke.hpp"
#include "core/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using namespace pelmor;

// The arguments as the front end sends them, and the command; its body looks a code up in a
// table and answers one string, run on the calling thread.
constexpr std::string_view kCommand = "format_task_result_code";
constexpr std::string_view kArguments = R"({"resultCodeStr":"0x00041303"})";

// A command run as a task, given a body that answers at once: the call is handed to a runtime
// worker and the reply comes back from there.
constexpr std::string_view kTaskCommand = "is_authenticated";

// The program's dispatcher with the command layer's own commands.
class Dispatcher {
 public:
  Dispatcher() : table_(runtime_) {
    const auto failures = commands::register_builtin_commands(table_);
    if (!failures.empty()) throw std::runtime_error(failures.front());
    auto registered = table_.register_command(
        kTaskCommand, {}, []() -> asio::awaitable<core::DomainResult<bool>> { co_return true; });
    if (!registered) throw std::runtime_error(registered.error());
  }

  // Parses the argument bytes, dispatches the call, waits for its reply and answers its body.
  std::string call(std::string_view command, std::string_view arguments) {
    auto parsed = json::parse_value(arguments);
    if (!parsed) throw std::runtime_error(parsed.error().message);
    replied_.store(false, std::memory_order_relaxed);
    // The reply and its flag belong to the dispatcher, which outlives the worker's notify.
    commands::InvokeCall call{std::string(command), std::move(*parsed),
                              commands::CallSource{app_, "main"},
                              commands::ReplyChannel([this](commands::InvokeReply sent) {
                                reply_ = std::move(sent);
                                replied_.store(true, std::memory_order_release);
                                replied_.notify_one();
                              })};
    if (!table_.dispatch_invoke(std::move(call))) throw std::runtime_error("not dispatched");
    replied_.wait(false, std::memory_order_acquire);
    if (reply_.status != commands::ReplyStatus::kOk) throw std::runtime_error(reply_.body);
    return std::move(reply_.body);
  }

 private:
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  commands::InvokeReply reply_;
  std::atomic<bool> replied_ = false;
};

// The bare path: the same bytes parsed, the reply's value read from the reply the dispatcher
// gave, and written again.
std::string bare_call(std::string_view arguments, const json::Value& reply) {
  auto parsed = json::parse_value(arguments);
  if (!parsed) throw std::runtime_error(parsed.error().message);
  benchmark::DoNotOptimize(parsed);
  json::Writer writer(json::Writer::Form::kCompact);
  if (reply.is_string()) {
    writer.string(reply.get_ref<const std::string&>());
  } else {
    writer.boolean(reply.get<bool>());
  }
  auto text = writer.take_text();
  if (!text) throw std::runtime_error(text.error().message);
  return std::move(*text);
}

// Each iteration makes one call through the dispatcher (the time reported) and one on the bare
// path; "bare_us" is the bare path's mean and "over_bare_us" what the dispatcher adds to it.
// Argument 0: the command run on the calling thread; 1: the command run as a task.
void BM_DispatchATrivialCommand(benchmark::State& state) {
  const bool as_task = state.range(0) == 1;
  const std::string_view command = as_task ? kTaskCommand : kCommand;
  const std::string_view arguments = as_task ? std::string_view("{}") : kArguments;
  Dispatcher dispatcher;
  const std::string expected = dispatcher.call(command, arguments);
  const auto reply = json::parse_value(expected);
  if (!reply || !(reply->is_string() || reply->is_boolean())) {
    throw std::runtime_error("unexpected reply " + expected);
  }
  if (bare_call(arguments, *reply) != expected) throw std::runtime_error("replies differ");

  pelmor::bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run([&] { benchmark::DoNotOptimize(dispatcher.call(command, arguments)); },
               [&] { benchmark::DoNotOptimize(bare_call(arguments, *reply)); });
  }
  timing.report_difference_us("bare_us", "over_bare_us");
}
BENCHMARK(BM_DispatchATrivialCommand)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace
