#pragma once

// The CreateFileW arguments of the data-file steps, named so a test can check them where the
// machine cannot make the links they guard against.
#include <windows.h>

namespace pelmor::windows {

struct CreateRequest {
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flags = 0;
};

// A save's temporary file: made new, never an existing entry.
CreateRequest temporary_file_request();
// A data file read while saves may replace it.
CreateRequest shared_read_request();
// The log file.
CreateRequest append_request();
// A lock file of writers' turns.
CreateRequest lock_file_request();

}  // namespace pelmor::windows
