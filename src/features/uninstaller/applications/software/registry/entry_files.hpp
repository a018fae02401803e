#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/forwarding_file_system.hpp"

namespace pelmor::uninstaller {

// The file system as one uninstall entry is completed: the entry's rules ask whether its
// uninstaller exists several times over (its installer kind, its kept icon, its validity), and
// the answers of a few paths are kept for the entry instead of asking again. Every other call
// goes to the machine's file system. One entry, one thread.
class SoftwareEntryFiles final : public windows::ForwardingFileSystem {
 public:
  explicit SoftwareEntryFiles(windows::FileSystem& inner) : ForwardingFileSystem(inner) {}

  base::Result<windows::FileMetadata, windows::WindowsError> metadata(
      std::string_view path, windows::LinkMode links) override {
    for (std::size_t i = 0; i < kept_; ++i) {
      if (probes_[i].links == links && probes_[i].path == path) return probes_[i].answer;
    }
    auto answer = inner_.metadata(path, links);
    Probe& slot = probes_[next_];
    slot.path.assign(path);
    slot.links = links;
    slot.answer = answer;
    next_ = (next_ + 1) % probes_.size();
    if (kept_ < probes_.size()) ++kept_;
    return answer;
  }

  base::Result<std::string, windows::WindowsError> resolved_path(std::string_view path) override {
    return inner_.resolved_path(path);
  }
  base::Result<void, windows::WindowsError> rename_no_replace(std::string_view from,
                                                              std::string_view to) override {
    return inner_.rename_no_replace(from, to);
  }
  base::Result<void, windows::WindowsError> create_directory(std::string_view path) override {
    return inner_.create_directory(path);
  }
  base::Result<void, windows::WindowsError> set_attributes(std::string_view path,
                                                           std::uint32_t attributes) override {
    return inner_.set_attributes(path, attributes);
  }
  base::Result<void, windows::WindowsError> remove_directory(std::string_view path) override {
    return inner_.remove_directory(path);
  }
  base::Result<std::unique_ptr<windows::WritableFile>, windows::WindowsError> open_for_overwrite(
      std::string_view path) override {
    return inner_.open_for_overwrite(path);
  }
  base::Result<std::unique_ptr<windows::ReadableFile>, windows::WindowsError> open_for_read(
      std::string_view path, windows::LinkMode links) override {
    return inner_.open_for_read(path, links);
  }
  base::Result<void, windows::WindowsError> replace_file(
      std::string_view path, std::span<const std::uint8_t> bytes) override {
    return inner_.replace_file(path, bytes);
  }

 private:
  struct Probe {
    std::string path;
    windows::LinkMode links = windows::LinkMode::follow;
    base::Result<windows::FileMetadata, windows::WindowsError> answer =
        windows::FileMetadata{};
  };
  std::array<Probe, 4> probes_;
  std::size_t kept_ = 0;
  std::size_t next_ = 0;
};

}  // namespace pelmor::uninstaller
