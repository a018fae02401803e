#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "app/instance.hpp"
#include "app/panic.hpp"
#include "app/program.hpp"
#include "core/config.hpp"
#include "core/diagnostics/logging.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/log/console_output.hpp"
#include "core/log/log.hpp"
#include "core/log/output.hpp"
#include "core/windows/gates.hpp"

namespace pelmor::app {
namespace {

// Holds what the configuration says while it is read, before any output exists, so that its
// warnings (a refused address, crash reporting without a DSN) still reach the log.
class EarlyEvents final : public log::Output {
 public:
  void write(const log::Event& event) override {
    Kept kept{event.level, std::string(event.target), std::string(event.message), {}, {}};
    for (const auto& f : event.fields) {
      kept.keys.emplace_back(f.key);
      kept.values.push_back(f.value.owned());
    }
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(kept));
  }

  void replay() {
    const std::lock_guard lock(mutex_);
    for (const auto& event : events_) {
      std::vector<log::Field> fields;
      for (std::size_t i = 0; i < event.keys.size(); ++i) {
        fields.push_back(log::Field{event.keys[i], event.values[i]});
      }
      log::emit(event.level, event.target, event.message, fields);
    }
    events_.clear();
  }

 private:
  struct Kept {
    log::Level level;
    std::string target;
    std::string message;
    std::vector<std::string> keys;
    std::vector<log::Value> values;
  };
  std::mutex mutex_;
  std::vector<Kept> events_;
};

}  // namespace

int run(const std::vector<std::string>& args, ProgramPlatform& platform) {
  if (is_bindings_mode(args)) return run_bindings_mode();
  if (auto refused = check_start_gates(*platform.machine)) {
    windows::show_startup_error(*refused);
    std::fflush(stdout);
    return 1;
  }
  const std::vector<std::string> launch(args.empty() ? args.begin() : args.begin() + 1, args.end());
  switch (acquire_single_instance(*platform.machine, launch, stderr)) {
    case InstanceDecision::kRun:
      break;
    case InstanceDecision::kHandedOff:
      return 0;
    case InstanceDecision::kHandOffFailed:
      return 1;
  }
  install_panic_hook();
  // Before any output exists: its two events go nowhere. The catalogue is built by the first
  // translation request, not here.
  i18n::init_i18n();

  const auto early = std::make_shared<EarlyEvents>();
  auto early_attachment = log::attach(early, log::Level::debug);
  // The addresses from the machine's own variables; a user's value of one is named once here.
  const core::EnvironmentLookup machine =
      core::machine_environment_lookup(platform.machine->environment());
  core::warn_ignored_user_addresses(log::process_environment, machine);
  const auto config = core::load_backend_config(log::process_environment, machine);
  early_attachment.detach();
  // Kept for the life of the process; the start hands it on through the managed state.
  static const auto logging =
      std::make_shared<core::LoggingSetup>(core::init_logging(core::logging_config(config)));
  early->replay();
  return run_program(launch, platform, config, logging);
}

}  // namespace pelmor::app
