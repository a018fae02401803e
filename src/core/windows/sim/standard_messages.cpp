/*
 * Turns a Win32 code or HRESULT into fixed English text by binary search in a compile-time table.
 * An HRESULT that wraps a Win32 code is first cut back to that code, so the table holds a Win32
 * error once, under its plain number, and lists other HRESULTs under their full value. sim_error
 * relies on this, since it looks up the result of hresult_from_win32. The table is constant, so
 * lookups share no changing state and can run in any order.
 */
#include "core/windows/sim/standard_messages.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace pelmor::windows::sim {
namespace {

using Entry = std::pair<std::uint32_t, std::string_view>;

// Sorted by code. The texts are Windows' own (en-US) without the trailing line break.
constexpr std::array kMessages = {
    Entry{0, "The operation completed successfully."},
    Entry{1, "Incorrect function."},
    Entry{2, "The system cannot find the file specified."},
    Entry{3, "The system cannot find the path specified."},
    Entry{4, "The system cannot open the file."},
    Entry{5, "Access is denied."},
    Entry{6, "The handle is invalid."},
    Entry{8, "Not enough memory resources are available to process this command."},
    Entry{13, "The data is invalid."},
    Entry{14,
          "Not enough memory resources are available to complete this "
          "operation."},
    Entry{17, "The system cannot move the file to a different disk drive."},
    Entry{18, "There are no more files."},
    Entry{32,
          "The process cannot access the file because it is being used by "
          "another process."},
    Entry{87, "The parameter is incorrect."},
    Entry{122, "The data area passed to a system call is too small."},
    Entry{123, "The filename, directory name, or volume label syntax is incorrect."},
    Entry{126, "The specified module could not be found."},
    Entry{145, "The directory is not empty."},
    Entry{161, "The specified path is invalid."},
    Entry{183, "Cannot create a file when that file already exists."},
    Entry{203, "The system could not find the environment option that was entered."},
    Entry{234, "More data is available."},
    Entry{258, "The wait operation timed out."},
    Entry{259, "No more data is available."},
    Entry{267, "The directory name is invalid."},
    Entry{1009, "The configuration registry database is corrupt."},
    Entry{1010, "The configuration registry key is invalid."},
    Entry{1015,
          "The registry is corrupted. The structure of one of the files "
          "containing "
          "registry data is corrupted, or the system's memory image of "
          "the file is "
          "corrupted, or the file could not be recovered because the "
          "alternate copy or "
          "log was absent or corrupted."},
    Entry{1018,
          "Illegal operation attempted on a registry key that has been "
          "marked for "
          "deletion."},
    Entry{1051,
          "A stop control has been sent to a service that other running "
          "services are "
          "dependent on."},
    Entry{1053,
          "The service did not respond to the start or control request "
          "in a timely "
          "fashion."},
    Entry{1056, "An instance of the service is already running."},
    Entry{1058,
          "The service cannot be started, either because it is disabled "
          "or because it "
          "has no enabled devices associated with it."},
    Entry{1060, "The specified service does not exist as an installed service."},
    Entry{1062, "The service has not been started."},
    Entry{1072, "The specified service has been marked for deletion."},
    Entry{1113,
          "No mapping for the Unicode character exists in the target "
          "multi-byte code "
          "page."},
    Entry{1168, "Element not found."},
    Entry{1223, "The operation was canceled by the user."},
    Entry{1314, "A required privilege is not held by the client."},
    Entry{1400, "Invalid window handle."},
    Entry{1921, "The name of the file cannot be resolved by the system."},
    Entry{4390, "The file or directory is not a reparse point."},
    Entry{0x80004001, "Not implemented"},
    Entry{0x80004002, "No such interface supported"},
    Entry{0x80004003, "Invalid pointer"},
    Entry{0x80004004, "Operation aborted"},
    Entry{0x80004005, "Unspecified error"},
    Entry{0x80010106, "Cannot change thread mode after it is set."},
    Entry{0x80040154, "Class not registered"},
    Entry{0x800401F0, "CoInitialize has not been called."},
    Entry{0x8009000B, "Key not valid for use in specified state."},
};

// The lookup below needs ascending codes; an entry added out of place stops the build here instead
// of making searches miss. Equal codes would still pass, and the lookup would then return the
// first of them.
static_assert(std::ranges::is_sorted(kMessages, {}, &Entry::first));

}  // namespace

std::string_view standard_message(std::uint32_t code) {
  // 0x80070005 has the upper half 0x8007, so it becomes 5 and finds "Access is denied.", while
  // 0x80004005 has 0x8000 there and stays whole. A plain code such as 5 has a zero upper half and
  // passes unchanged.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  auto it = std::ranges::lower_bound(kMessages, code, {}, &Entry::first);
  // lower_bound gives the first entry not below the code, so a gap lands on a neighbour: 7 stops
  // at the entry for 8 and must be refused. A code above the last entry gives end, which has to be
  // tested before the entry is read.
  if (it == kMessages.end() || it->first != code) return {};
  // The view points into a string literal, so it stays valid for the life of the program.
  return it->second;
}

}  // namespace pelmor::windows::sim
