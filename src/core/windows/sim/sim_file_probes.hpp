#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/windows/file_probes.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The files and folders the probes look at. A path that was never added does not exist. Opening
// for writing fails as CreateFileW would: 2 for a missing file, 5 for a folder or a read-only
// file, 32 for a file another program holds without write sharing.
//
// Fault calls: file_probes.open_for_write, file_probes.create_probe_file (subject: the path).
class SimFileProbes final : public FileProbes {
 public:
  struct Entry {
    bool directory = false;
    bool read_only = false;  // a file: FILE_ATTRIBUTE_READONLY; a folder: no new files
    bool locked = false;     // a file held open without write sharing
  };

  explicit SimFileProbes(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<void, WindowsError> open_for_write(std::string_view path) override;
  bool is_directory(std::string_view path) override;
  base::Result<void, WindowsError> create_probe_file(std::string_view directory) override;

  void put(std::string_view path, Entry entry);
  std::optional<Entry> get(std::string_view path) const;
  std::map<std::string, Entry> entries() const;
  // Probe files created (and removed again) so far.
  std::size_t probe_files_created() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::map<std::u16string, std::pair<std::string, Entry>> entries_;
  std::size_t probes_ = 0;
};

}  // namespace pelmor::windows::sim
