#pragma once
// A name for a folder of the benchmark's own under the system's temporary folder, unused by any
// other run or benchmark of this process. The caller makes and removes it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelmor::bench {

inline std::filesystem::path fresh_folder(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  return std::filesystem::temp_directory_path() /
         (std::string(prefix) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
          std::to_string(counter++));
}

}  // namespace pelmor::bench
