#pragma once

// Where this checkout and its build are, for the tests and benchmarks that read the tree's own
// files (the default machine image, golden files, the README) or run what the build made (the
// program, pelmorctl, the stand-in programs and libraries).
//
// The paths are compiled into one small library (checkout_paths.cpp) and not into the command
// line of every test unit: the compiler cache serves a clone at another path every other unit
// that this checkout compiled.
#include <string>
#include <string_view>

namespace pelmor::checkout {

// The top folder of the checkout the build was configured from.
const std::string& source_dir();

// `relative` ("tests/machines/default.json") under source_dir().
std::string source_path(std::string_view relative);

// The simulated machine most tests start from: tests/machines/default.json.
const std::string& default_image_path();

// The built pelmorctl as a test program starts it (under Wine a Windows path on drive Z:).
const std::string& pelmorctl_path();

// The folder the front end's page is compiled into, which the program embeds.
const std::string& frontend_build_dir();

// A program or library the build put in its bin folder, by its file name ("pelmor",
// "pelmor_stand_in_tool.exe"), as the test program names it: under Wine a path on drive Z:
// with backslashes.
std::string built_program(std::string_view file_name);
std::wstring built_program_wide(std::string_view file_name);

// A file the build made, by its path under the build folder, named the same way.
std::string built_file(std::string_view relative);

// A file of the checkout named the same way (under Wine on drive Z:, with backslashes).
std::string native_source_path(std::string_view relative);

}  // namespace pelmor::checkout
