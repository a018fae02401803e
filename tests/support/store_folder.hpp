#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/storage/kv_store.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::testing {

// A data folder with its store files, and a source of them as the commands get it.
struct StoreFolder {
  TempFolder data;
  std::shared_ptr<core::KvStoreFiles> files =
      std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{data.path()});

  core::KvStoreFilesSource source() const {
    return [files = files]() {
      return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(files);
    };
  }
  std::filesystem::path file(std::string_view relative) const { return data / relative; }
  void write(std::string_view relative, std::string_view text) const {
    write_text(file(relative), text);
  }
  // The file as a JSON value; null when there is no such file.
  json::Value stored(std::string_view relative) const {
    if (!std::filesystem::is_regular_file(file(relative))) return nullptr;
    return *json::parse_value(read_text(file(relative)));
  }
  // Makes every later save of the file fail: a folder stands where the new file would go. The
  // file's content waits beside it and comes back with unblock_saves, as a file that could not be
  // replaced keeps its content.
  void block_saves(std::string_view relative) const {
    std::error_code ignored;
    std::filesystem::rename(file(relative), aside(relative), ignored);
    std::filesystem::create_directories(file(relative));
  }
  void unblock_saves(std::string_view relative) const {
    std::filesystem::remove(file(relative));
    std::error_code ignored;
    std::filesystem::rename(aside(relative), file(relative), ignored);
  }

 private:
  std::filesystem::path aside(std::string_view relative) const {
    auto path = file(relative);
    path += ".blocked";
    return path;
  }

 public:
};

}  // namespace pelmor::testing
