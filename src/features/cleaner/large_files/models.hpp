#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/json/json.hpp"

// The records of the large-file finder and the file shredder as they cross to the front end.
namespace pelmor::cleaner {

enum class DeletionMethod : std::uint8_t { kQuick, kSecure };

inline auto json_enum(std::type_identity<DeletionMethod>) {
  using enum DeletionMethod;
  return json::string_enum<DeletionMethod>(
             "DeletionMethod",
             {{kQuick, "quick", " Removes the file."},
              {kSecure, "secure",
               " Overwrites the file's whole length once with random bytes, flushes it to disk, "
               "renames it to a random name, truncates it to zero and then removes it."}})
      .doc(" How a file is deleted.");
}

// One file at or above the scan's threshold.
struct LargeFile {
  std::string path{};
  std::string name{};
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, Unix seconds
  std::string drive{};

  friend bool operator==(const LargeFile&, const LargeFile&) = default;

  static auto json_record() {
    using R = LargeFile;
    return json::record("LargeFile",
                        json::required("path", &R::path).doc(" The file's full path."),
                        json::required("name", &R::name).doc(" The file's name."),
                        json::required("size", &R::size).doc(" The file's size in bytes."),
                        json::required("modified", &R::modified)
                            .doc(" The file's last write time, in Unix seconds."),
                        json::required("drive", &R::drive)
                            .doc(" The drive the file was found on, as the drive list names it."))
        .doc(" A file a large-file scan found at or above its threshold.");
  }
};

// One mounted drive letter.
struct DriveInfo {
  std::string name{};  // "C:\"
  std::optional<std::string> volume_name{};  // the label; null when it has none
  std::uint64_t used = 0;
  std::uint64_t total = 0;
  std::string drive_type{};

  friend bool operator==(const DriveInfo&, const DriveInfo&) = default;

  static auto json_record() {
    using R = DriveInfo;
    return json::record(
               "DriveInfo",
               json::required("name", &R::name).doc(" The drive's root, \"C:\\\"."),
               json::nullable("volume_name", &R::volume_name)
                   .doc(" The volume's label, or null when it has none."),
               json::required("used", &R::used).doc(" Bytes in use: total less free bytes."),
               json::required("total", &R::total).doc(" The capacity in bytes."),
               json::required("drive_type", &R::drive_type)
                   .doc(" The kind of drive: \"Fixed\", \"Removable\", \"Network\", \"CD-ROM\", "
                        "\"RAM Disk\", \"No Root Directory\" or \"Unknown\"."))
        .doc(" A drive the large-file finder can scan.");
  }
};

inline constexpr std::string_view kLargeFileScanProgressEvent = "large-file-scan-progress";

// The payload of "large-file-scan-progress": the counts of the drive being walked.
struct LargeFileScanProgress {
  std::string session_id{};
  std::string drive{};
  std::uint64_t files_seen = 0;
  std::uint64_t bytes_seen = 0;
  std::uint64_t large_files_found = 0;
  std::uint64_t folders_skipped = 0;

  friend bool operator==(const LargeFileScanProgress&, const LargeFileScanProgress&) = default;

  static auto json_record() {
    using R = LargeFileScanProgress;
    return json::record(
               "LargeFileScanProgress",
               json::required("session_id", &R::session_id).doc(" The scan's session id."),
               json::required("drive", &R::drive).doc(" The drive being walked."),
               json::required("files_seen", &R::files_seen)
                   .doc(" The files seen on this drive so far."),
               json::required("bytes_seen", &R::bytes_seen)
                   .doc(" The bytes of the files seen on this drive so far."),
               json::required("large_files_found", &R::large_files_found)
                   .doc(" The large files found so far, on every drive of the scan."),
               json::required("folders_skipped", &R::folders_skipped)
                   .doc(" The folders of this drive that could not be read and were skipped."))
        .doc(" The progress of a large-file scan, sent at most ten times a second.");
  }
};

// What a shred did: the paths it removed, the bytes it wrote over, and what it could not do.
struct ShredFailure {
  std::string path;
  std::string error;

  friend bool operator==(const ShredFailure&, const ShredFailure&) = default;

  static auto json_record() {
    using R = ShredFailure;
    return json::record("ShredFailure", json::required("path", &R::path).doc(" The path."),
                        json::required("error", &R::error).doc(" Why it was not shredded."))
        .doc(" A path the shredder could not shred.");
  }
};

struct ShredResult {
  std::vector<std::string> shredded;
  std::uint64_t bytes_overwritten = 0;
  std::vector<ShredFailure> failures;

  friend bool operator==(const ShredResult&, const ShredResult&) = default;

  static auto json_record() {
    using R = ShredResult;
    return json::record("ShredResult",
                        json::required("shredded", &R::shredded)
                            .doc(" The files and folders removed, in the order they went."),
                        json::required("bytes_overwritten", &R::bytes_overwritten)
                            .doc(" The bytes written over file contents (0 for a quick shred)."),
                        json::required("failures", &R::failures)
                            .doc(" The paths that were refused or could not be shredded."))
        .doc(" The outcome of a shred.");
  }
};

}  // namespace pelmor::cleaner
