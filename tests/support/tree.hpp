#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

// Walking and removing the folders tests make, with the platform's own calls. MinGW's
// std::filesystem::remove_all now and then never returns on an ordinary test folder under Wine
// (it spins in its recursive iterator's erase), and MinGW's std::filesystem follows junctions
// where it asks what an entry is, so tests that run on Windows walk and remove with these.
namespace pelmor::testing {

// Removes `path` and everything in it; a missing path is no error. A link or junction is
// removed itself, never entered. What cannot be removed is left in place; the first error met
// is answered.
std::error_code remove_tree(const std::filesystem::path& path);

// Every entry under `folder`, each folder before what it holds. Links are listed, not entered.
std::vector<std::filesystem::path> entries_under(const std::filesystem::path& folder);

}  // namespace pelmor::testing
