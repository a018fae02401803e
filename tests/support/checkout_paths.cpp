/*
 * Builds paths from folders compiled in as macros. Source paths keep forward slashes, while those
 * of built files, and of native_source_path, pass through checkout_native_form to suit a test
 * program that sees the file system as drive Z:. The fixed paths are function-local statics, built
 * on the first call and returned by reference after that.
 */
#include "support/checkout_paths.hpp"

#include <algorithm>

#include "core/base/utf.hpp"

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
  static const std::string path =
      built_program(std::string("pelmorctl") + PELMOR_EXECUTABLE_SUFFIX);
  return path;
}

const std::string& frontend_build_dir() {
  static const std::string dir = PELMOR_FRONTEND_DIR;
  return dir;
}

namespace {

// `path` (a path of this machine's file system) as the test program names it.
std::string checkout_native_form(std::string path) {
#if PELMOR_TEST_PATHS_ON_DRIVE_Z
  // Here "/b/bin/x" becomes "Z:\b\bin\x". The path must be absolute, since "Z:b" would depend on
  // that drive's current folder.
  std::ranges::replace(path, '/', '\\');
  path.insert(0, "Z:");
#endif
  return path;
}

}  // namespace

std::string built_program(std::string_view file_name) {
  std::string path = PELMOR_BUILD_DIR "/bin/";
  path += file_name;
  return checkout_native_form(std::move(path));
}

std::wstring built_program_wide(std::string_view file_name) {
  const std::u16string units = base::utf8_to_utf16_lossy(built_program(file_name));
  // Each UTF-16 unit becomes one wchar_t, the form Windows wide calls take.
  return std::wstring(units.begin(), units.end());
}

std::string built_file(std::string_view relative) {
  std::string path = PELMOR_BUILD_DIR "/";
  path += relative;
  return checkout_native_form(std::move(path));
}

std::string native_source_path(std::string_view relative) {
  return checkout_native_form(source_path(relative));
}

}  // namespace pelmor::checkout
