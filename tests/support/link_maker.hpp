#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

// Links for the tests of code that must never follow one: made with the platform's own calls,
// since std::filesystem of MinGW cannot create links at all.
namespace pelmor::testing {

// A symbolic link at `link` to the folder `target`.
std::error_code make_directory_symlink(const std::filesystem::path& target,
                                       const std::filesystem::path& link);
// A symbolic link at `link` to the file `target`.
std::error_code make_file_symlink(const std::filesystem::path& target,
                                  const std::filesystem::path& link);
// A second name `link` of the file `target` (a hard link).
std::error_code make_hard_link(const std::filesystem::path& target,
                               const std::filesystem::path& link);
// A junction at `link` to the folder `target` (on the host, where there are no junctions, a
// symbolic link to the folder).
std::error_code make_junction(const std::filesystem::path& target,
                              const std::filesystem::path& link);

// Makes the file `path` one that this process cannot delete (immutable on the host, read-only on
// Windows), for tests of removals that fail; undone by make_deletable. An error where this
// cannot be done here.
std::error_code make_undeletable(const std::filesystem::path& path);
void make_deletable(const std::filesystem::path& path);

// Undoes make_undeletable when it goes, however the test leaves.
class UndeletableFile {
 public:
  explicit UndeletableFile(std::filesystem::path path)
      : path_(std::move(path)), error_(make_undeletable(path_)) {}
  ~UndeletableFile() { make_deletable(path_); }
  UndeletableFile(const UndeletableFile&) = delete;
  UndeletableFile& operator=(const UndeletableFile&) = delete;

  const std::error_code& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::error_code error_;
};

}  // namespace pelmor::testing
