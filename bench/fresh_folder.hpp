#pragma once
// Folders of the benchmark's own under the system's temporary folder.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmor::bench {

// A name unused by any other run or benchmark of this process. The caller makes and removes it.
inline std::filesystem::path fresh_folder(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  return std::filesystem::temp_directory_path() /
         (std::string(prefix) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
          std::to_string(counter++));
}

// A folder made as the object is, PREFIX-XXXXXX with a name no other process has, and removed
// with everything in it as the object goes.
class MadeFolder {
 public:
  explicit MadeFolder(std::string_view prefix)
      : path_((std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX") {
    if (!::mkdtemp(path_.data())) throw std::runtime_error("cannot make the temporary folder");
  }
  ~MadeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  MadeFolder(const MadeFolder&) = delete;
  MadeFolder& operator=(const MadeFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace pelmor::bench
