#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::sim {

// Makes calls of the simulated machine fail with a chosen code.
//
// Calls are named "<facility>.<operation>"; each simulated facility lists the names it answers in
// its kFaultCalls (registry.open_key, environment.get, known_folders.path, ...), and a rule that
// names no such call is refused, so a misspelt fault cannot silently never fire.
// Each call has a subject that a rule's path is matched against, without case:
//   registry key calls: the key path as the caller wrote it, "HKLM\SOFTWARE\X";
//   registry value calls: the key path, a backslash and the value name;
//   environment.get/set: the variable name; environment.expand: the text;
//   known_folders.path: the folder's name, "RoamingAppData".
struct FaultRule {
  // One call name, "registry.*" for every call of a facility, or "*" for all.
  std::string call;
  // Empty for any subject; otherwise the subject itself or any subject below it (the path followed
  // by a backslash and more).
  std::string path;
  // A Win32 code (5) or an HRESULT (0x80070005); the failure is reported as an HRESULT.
  std::uint32_t code = 0;
  // How many matching calls fail before the rule is spent; nullopt for all of them.
  std::optional<std::size_t> times = 1;
  // How long a matching call takes before it fails (or, with `code` 0, before it goes on as
  // usual): a slow disk, a hung shell extension. The call sleeps on the clock of the runtime
  // whose blocking job or helper thread makes it (runtime::sleep_in_blocking_job), so on a
  // VirtualClock the test moves through it with advance() instead of waiting.
  std::chrono::nanoseconds hold{0};
  // Run when a matching call takes the rule, outside the rules' lock and before the call fails or
  // goes on (with `code` 0 and no hold it then goes on as usual): a test changes the machine at
  // that very moment, a folder swapped for a junction between its check and its use.
  std::function<void()> action{};
};

class Faults {
 public:
  // `calls`: every call name the machine answers.
  explicit Faults(std::vector<std::string_view> calls);

  // Refuses a rule whose call is none of the machine's calls, or whose "<facility>.*" matches
  // none of them.
  base::Result<void, std::string> add(FaultRule rule);
  void clear();
  // The failure the first matching rule prescribes, counting that use, after the rule's hold;
  // nullopt to go on. A call missing from the machine's list is a fault of the simulation itself
  // and ends the process.
  std::optional<WindowsError> take(std::string_view call, std::string_view subject);

 private:
  bool known(std::string_view pattern) const;

  std::vector<std::string_view> calls_;  // sorted
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace pelmor::windows::sim
