#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The account the program runs as: "DOMAIN\user" (the user name alone when the domain is empty)
// and its SID in string form ("S-1-5-21-...").
struct ProgramUser {
  std::string account_name;
  std::string sid;
  friend bool operator==(const ProgramUser&, const ProgramUser&) = default;
};

// What the program's logon task is made of: the running executable and the user it runs as.
class AutostartHost {
 public:
  virtual ~AutostartHost() = default;
  // The full path of the running program's executable.
  virtual base::Result<std::string, WindowsError> executable_path() = 0;
  // The user of the process token.
  virtual base::Result<ProgramUser, WindowsError> current_user() = 0;
};

}  // namespace pelmor::windows
