/*
 * Formats log events as text lines and passes them to a replaceable writer, standard output by
 * default. It also reads the environment setting that decides on colour.
 */
#include "core/log/console_output.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace pelmor::log {
namespace {

class ConsoleOutput final : public Output {
 public:
  explicit ConsoleOutput(ConsoleOptions options) : options_(std::move(options)) {}

  void write(const Event& event) override {
    fmt::memory_buffer line;
    format_event(line, event,
                 TextOptions{.colour = options_.colour,
                             .time = true,
                             .thread = options_.thread,
                             .filter_sensitive = options_.filter_sensitive});
    // Formatting into a local buffer is done before locking, so threads wait for each other just
    // during the write. The writer runs under this non-recursive mutex and must not log back to
    // the same output.
    const std::lock_guard lock(mutex_);
    options_.writer(std::string_view(line.data(), line.size()));
  }

 private:
  const ConsoleOptions options_;
  std::mutex mutex_;
};

}  // namespace

// Keeps an unset variable (nothing) apart from an empty one (""). The name is copied because
// getenv needs a terminating null, which a view does not promise.
std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool console_colour(const EnvironmentLookup& lookup) {
  const auto no_color = lookup("NO_COLOR");
  return !no_color || no_color->empty();
}

void write_to_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<Output> make_console_output(ConsoleOptions options) {
  // Calling an empty std::function throws, so a cleared writer falls back to standard output.
  if (!options.writer) options.writer = write_to_stdout;
  return std::make_shared<ConsoleOutput>(std::move(options));
}

}  // namespace pelmor::log
