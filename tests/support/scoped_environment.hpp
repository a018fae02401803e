#pragma once

#include <optional>
#include <string>
#include <utility>

// Variables of the test process's own environment (the one std::getenv reads), set with the
// platform's own calls.
namespace pelmor::testing {

std::optional<std::string> process_variable(const std::string& name);
// Sets the variable, or removes it when `value` is nullopt. On Windows an empty value removes
// it as well.
void set_process_variable(const std::string& name, const std::optional<std::string>& value);

// Sets a variable for the life of the object, then puts the old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(process_variable(name_)) {
    set_process_variable(name_, value);
  }
  ~ScopedEnvironment() { set_process_variable(name_, old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace pelmor::testing
