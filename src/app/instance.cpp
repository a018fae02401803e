#include "app/instance.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

#include "app/panic.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::app {
namespace {

constexpr std::string_view kInstanceTarget = "pelmor::app::activation";

// "Failed to create activation pipe" at the first failure, then at most once a minute.
class CreateFailureLog {
 public:
  void failed(const windows::WindowsError& error) {
    const auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < std::chrono::minutes(1)) return;
    logged_ = true;
    last_ = now;
    PELMOR_LOG_ERROR(kInstanceTarget, "Failed to create activation pipe",
                     log::field("error", error.display()));
  }

 private:
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_;
};

CreateFailureLog& create_failure_log() {
  static CreateFailureLog log;
  return log;
}

}  // namespace

ActivationPayload build_activation_payload(windows::Machine& machine,
                                           const std::vector<std::string>& args) {
  return ActivationPayload{machine.single_instance().current_directory(), args};
}

base::Result<void, core::AppError> send_activation_payload(windows::Machine& machine,
                                                           const ActivationPayload& payload) {
  auto bytes = json::to_text(payload);
  if (!bytes) {
    return base::Unexpected(core::AppError::operation(
        fmt::format("Failed to encode activation payload: {}", bytes.error().message)));
  }
  windows::SingleInstance& instance = machine.single_instance();
  const std::string pipe = activation_pipe_name(instance.session_id());
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    if (instance.send_once(pipe, *bytes, std::chrono::milliseconds(250))) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(75));
  }
  return base::Unexpected(core::AppError::operation(
      "Timed out waiting for the existing instance to accept activation"));
}

InstanceDecision acquire_single_instance(windows::Machine& machine,
                                         const std::vector<std::string>& args, std::FILE* errors) {
  const auto acquired = machine.single_instance().acquire_mutex(single_instance_mutex_name());
  if (acquired != windows::MutexAcquisition::kAlreadyRunning) return InstanceDecision::kRun;
  const ActivationPayload payload = build_activation_payload(machine, args);
  auto sent = send_activation_payload(machine, payload);
  if (sent) return InstanceDecision::kHandedOff;
  const std::string line = fmt::format("Failed to hand off activation to existing instance: {}\n",
                                       sent.error().display());
  std::fputs(line.c_str(), errors);
  std::fflush(errors);
  return InstanceDecision::kHandOffFailed;
}

void serve_one_activation(const commands::AppHandle& app, windows::Machine& machine) {
  windows::SingleInstance& instance = machine.single_instance();
  auto connection = instance.listen(activation_pipe_name(instance.session_id()));
  if (!connection) {
    if (connection.error().creating) {
      create_failure_log().failed(connection.error().error);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return;
  }
  windows::ActivationRead read =
      (*connection)->read_all(kActivationPayloadLimit, kActivationReadTimeout);
  connection->reset();  // disconnect and close before acting
  using Kind = windows::ActivationRead::Kind;
  switch (read.kind) {
    case Kind::kNothing:
      return;
    case Kind::kTimedOut:
      PELMOR_LOG_WARN(kInstanceTarget, "Activation pipe read timed out");
      return;
    case Kind::kTooLarge:
      PELMOR_LOG_WARN(kInstanceTarget, "Activation payload exceeds 262144 bytes");
      return;
    case Kind::kFailed:
      PELMOR_LOG_WARN(
          kInstanceTarget, "Failed to read activation payload",
          log::field("error", core::AppError::operation(
                                  fmt::format("Activation pipe read failed with {}", read.error))
                                  .display()));
      return;
    case Kind::kData:
      break;
  }
  auto payload = decode_activation_payload(read.bytes);
  if (!payload) {
    PELMOR_LOG_WARN(kInstanceTarget, "Failed to read activation payload",
                    log::field("error", core::AppError::operation(payload.error()).display()));
    return;
  }
  const ActivationIntent intent = activation_intent_from_args(payload->args);
  if (!std::holds_alternative<Autostart>(intent)) dispatch_activation_intent(app, intent);
}

void run_activation_pipe_server(commands::AppHandle app) {
  const auto machine = app.state().get<windows::Machine>();
  for (;;) serve_one_activation(app, *machine);
}

base::Result<void, core::AppError> start_activation_listener(const commands::AppHandle& app) {
  static std::once_flag started;
  if (!app.state().get<windows::Machine>()) {
    return base::Unexpected(core::AppError::operation("No machine to listen on"));
  }
  std::call_once(started, [&] {
    try {
      std::thread listener([app] { run_activation_pipe_server(app); });
      listener.detach();
    } catch (const std::system_error&) {
      panic("Failed to start activation listener thread");
    }
  });
  const auto launch = app.state().get<LaunchArguments>();
  const ActivationIntent intent =
      activation_intent_from_args(launch ? launch->args : std::vector<std::string>{});
  if (!std::holds_alternative<Autostart>(intent)) apply_activation_intent(app, intent);
  return {};
}

}  // namespace pelmor::app
