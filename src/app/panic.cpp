#include "app/panic.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/windows/gates.hpp"

namespace pelmor::app {
namespace {

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

[[noreturn]] void on_terminate() {
  std::string message;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& text) {
      message = text;
    } catch (const char* text) {
      message = text;
    } catch (...) {
    }
  }
  log_panic("<unknown>", message);
  windows::fail_fast();
}

}  // namespace

void log_panic(std::string_view location, std::string_view message) {
  const std::string_view payload = message.empty() ? "Unknown panic payload" : message;
  PELMOR_LOG_ERROR("panic", "PANIC OCCURRED - Application crashed",
                   log::field("location", location), log::field("message", payload));
  const std::string line = fmt::format("PANIC at {}: {}\n", location, payload);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void install_panic_hook() { std::set_terminate(on_terminate); }

void panic(std::string_view message, std::source_location where) {
  log_panic(location_text(where), message);
  windows::fail_fast();
}

}  // namespace pelmor::app
