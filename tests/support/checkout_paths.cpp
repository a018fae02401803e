#include "support/checkout_paths.hpp"

namespace pelmor::checkout {

const std::string& source_dir() {
  static const std::string dir = PELMOR_CHECKOUT_DIR;
  return dir;
}

std::string source_path(std::string_view relative) {
  std::string path = source_dir();
  path += '/';
  path += relative;
  return path;
}

const std::string& default_image_path() {
  static const std::string path = source_path("tests/machines/default.json");
  return path;
}

const std::string& pelmorctl_path() {
  static const std::string path = PELMOR_BUILT_PELMORCTL;
  return path;
}

const std::string& frontend_build_dir() {
  static const std::string dir = PELMOR_FRONTEND_DIR;
  return dir;
}

}  // namespace pelmor::checkout
