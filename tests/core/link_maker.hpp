#pragma once

#include <filesystem>
#include <system_error>

// Links for the tests of code that must never follow one: made with the platform's own calls,
// since std::filesystem of MinGW cannot create links at all.
namespace pelmor::testing {

// A symbolic link at `link` to the folder `target`.
std::error_code make_directory_symlink(const std::filesystem::path& target,
                                       const std::filesystem::path& link);
// A symbolic link at `link` to the file `target`.
std::error_code make_file_symlink(const std::filesystem::path& target,
                                  const std::filesystem::path& link);
// A junction at `link` to the folder `target` (on the host, where there are no junctions, a
// symbolic link to the folder).
std::error_code make_junction(const std::filesystem::path& target,
                              const std::filesystem::path& link);

}  // namespace pelmor::testing
