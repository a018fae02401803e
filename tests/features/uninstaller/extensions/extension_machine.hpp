#pragma once

// A simulated machine with a user's application-data folders, and short ways to seed browser
// profile trees in its file tree.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::uninstaller::extensions::testing {

inline constexpr std::string_view kLocal = "C:\\Users\\P\\AppData\\Local";
inline constexpr std::string_view kRoaming = "C:\\Users\\P\\AppData\\Roaming";

// `rest` under `base`, joined with a backslash.
inline std::string at(std::string_view base, std::string_view rest) {
  return std::string(base) + "\\" + std::string(rest);
}

class ExtensionMachine {
 public:
  ExtensionMachine() {
    EXPECT_TRUE(env().set("LOCALAPPDATA", kLocal));
    EXPECT_TRUE(env().set("APPDATA", kRoaming));
    folder(kLocal);
    folder(kRoaming);
  }

  windows::Machine& machine() { return sim.machine(); }
  windows::FileSystem& files() { return machine().file_system(); }
  windows::Environment& env() { return machine().environment(); }

  void file(std::string_view path, std::string_view content) {
    windows::sim::SimFileInfo info;
    info.content = std::string(content);
    info.size = content.size();
    ASSERT_TRUE(sim.files().put(path, std::move(info))) << path;
  }
  void folder(std::string_view path) {
    ASSERT_TRUE(sim.files().put(path, windows::sim::SimFileInfo::folder())) << path;
  }
  void junction(std::string_view path, std::string_view target) {
    ASSERT_TRUE(sim.files().put(path, windows::sim::SimFileInfo::junction_to(std::string(target))))
        << path;
  }
  void symlink(std::string_view path, std::string_view target) {
    ASSERT_TRUE(sim.files().put(path, windows::sim::SimFileInfo::symlink_to(std::string(target))))
        << path;
  }

  // A version folder of an extension with its manifest.
  void extension(std::string_view extensions, std::string_view id, std::string_view version,
                 std::string_view manifest) {
    file(std::string(extensions) + "\\" + std::string(id) + "\\" + std::string(version) +
             "\\manifest.json",
         manifest);
  }

  windows::sim::SimMachine sim;
};

}  // namespace pelmor::uninstaller::extensions::testing
