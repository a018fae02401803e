#pragma once

#include <cstdint>
#include <string_view>

#include "core/windows/windows_error.hpp"

namespace pelmor::windows::sim {

// The English message Windows gives for a common Win32 code or HRESULT (FACILITY_WIN32 HRESULTs
// give the text of their Win32 code); empty for codes outside the table.
std::string_view standard_message(std::uint32_t code);

// The error the simulated machine reports for a Win32 code or HRESULT: the HRESULT form with the
// standard English message, whatever system the simulation runs on.
inline WindowsError sim_error(std::uint32_t code) {
  std::uint32_t hresult = hresult_from_win32(code);
  return WindowsError(hresult, std::string(standard_message(hresult)));
}

}  // namespace pelmor::windows::sim
