#include "commands/builtin_commands.hpp"

#include <string>
#include <utility>

#include "core/diagnostics/build_info.hpp"
#include "core/text/formatters.hpp"
#include "core/text/validation.hpp"

namespace pelmor::commands {
namespace {

void keep_failure(std::vector<std::string>& failures, base::Result<void, std::string> result) {
  if (!result) failures.push_back(std::move(result.error()));
}

}  // namespace

std::vector<std::string> register_builtin_commands(CommandTable& table) {
  std::vector<std::string> failures;

  keep_failure(failures, table.register_command("get_build_info", {},
                                                [] { return core::load_build_info(); }));

  // The shell's package version; it does not read the build record, so it answers even when
  // that record is broken.
  keep_failure(failures, table.register_command("get_current_version", {}, [] {
    return std::string(PELMOR_PACKAGE_VERSION);
  }));

  keep_failure(failures,
               table.register_command("format_task_result_code", {"result_code_str"},
                                      [](std::string result_code_str) {
                                        return core::format_task_result_code(result_code_str);
                                      }));

  // Passwords pass through here: the request spans name the arguments, never their values.
  keep_failure(failures,
               table.register_command("validate_input", {"field_type", "value"},
                                      [](core::ValidationFieldType field_type, std::string value) {
                                        return core::validate_input(field_type, value);
                                      }));

  return failures;
}

}  // namespace pelmor::commands
