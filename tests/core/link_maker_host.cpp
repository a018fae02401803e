/*
 * Makes links with the error_code overloads of std::filesystem, so a failure is returned instead
 * of thrown and a cleared code means success; a junction is simply a directory symlink here.
 */
#include "link_maker.hpp"

namespace pelmor::testing {

namespace fs = std::filesystem;

std::error_code make_directory_symlink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return error;
}

std::error_code make_file_symlink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return error;
}

std::error_code make_junction(const fs::path& target, const fs::path& link) {
  return make_directory_symlink(target, link);
}

}  // namespace pelmor::testing
