#pragma once

#include "core/windows/file_system.hpp"

namespace pelmor::windows {

// A file system that hands the calls every file system must answer to another one, for test and
// benchmark wrappers that count, hook or hold a few of them. The optional calls keep the base
// class's answers unless the wrapper forwards them itself.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  base::Result<std::vector<DirectoryEntry>, WindowsError> list_directory(
      std::string_view path) override {
    return inner_.list_directory(path);
  }
  base::Result<FileMetadata, WindowsError> metadata(std::string_view path,
                                                    LinkMode links) override {
    return inner_.metadata(path, links);
  }
  base::Result<std::string, WindowsError> full_path(std::string_view path) override {
    return inner_.full_path(path);
  }
  base::Result<std::string, WindowsError> long_path(std::string_view path) override {
    return inner_.long_path(path);
  }
  base::Result<std::string, WindowsError> short_path(std::string_view path) override {
    return inner_.short_path(path);
  }
  base::Result<std::unique_ptr<DeletableItem>, WindowsError> open_for_delete(
      std::string_view path) override {
    return inner_.open_for_delete(path);
  }

 protected:
  FileSystem& inner_;
};

}  // namespace pelmor::windows
