#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The running executable the program's logon task starts (the user it runs as comes from the
// process token, see identity.hpp).
class AutostartHost {
 public:
  virtual ~AutostartHost() = default;
  // The full path of the running program's executable.
  virtual base::Result<std::string, WindowsError> executable_path() = 0;
};

}  // namespace pelmor::windows
