#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/json/json.hpp"

// The quick clean of the user's temporary folder as the tray reaches it, without knowing the
// cleaner: the cleaner registers the one QuickClean in the managed state.
namespace pelmor::context {

struct QuickCleanResult {
  // The files found directly in the folder, less those that failed.
  std::uint64_t files_removed = 0;
  std::uint64_t bytes_freed = 0;
  std::vector<std::string> failed_paths;

  friend bool operator==(const QuickCleanResult&, const QuickCleanResult&) = default;

  static auto json_record() {
    using R = QuickCleanResult;
    return json::record("QuickCleanResult",
                        json::required("files_removed", &R::files_removed)
                            .doc(" The number of files removed."),
                        json::required("bytes_freed", &R::bytes_freed)
                            .doc(" The bytes the removed files took."),
                        json::required("failed_paths", &R::failed_paths)
                            .doc(" The paths of the files that could not be removed."))
        .doc(" The outcome of a quick clean of the temporary folder.");
  }
};

class QuickClean {
 public:
  virtual ~QuickClean() = default;
  // Empties the temporary folder of its files; the error is a text for the user.
  virtual asio::awaitable<base::Result<QuickCleanResult, std::string>> cleanup_temp_folder(
      commands::AppHandle app) = 0;
};

}  // namespace pelmor::context
