/*
 * Deletes and lists folder trees through error codes: removing a missing path is no error, and a
 * listing that fails midway returns the entries found so far.
 */
#include "support/tree.hpp"

namespace pelmor::testing {

namespace fs = std::filesystem;

std::error_code remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return error;
}

std::vector<fs::path> entries_under(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    out.push_back(it->path());
  }
  return out;
}

}  // namespace pelmor::testing
