#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/windows/file_probes.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/machine.hpp"
#include "features/cleaner/large_files/models.hpp"

// The file shredder: removal of the files and folders the user picked, quickly or by writing
// over their contents first, behind a check of what may never be shredded.
namespace pelmor::cleaner {

// What may never be shredded or deleted by the large-file delete: the machine's protection list.
using ShredProtection = windows::DestructiveProtection;

// The protection list of this machine and program: the Windows folder, both Program Files,
// ProgramData, the Users folder and the user's own profile (themselves), every other folder
// directly under the Users folder (other users' profiles, Public, Default: with all they hold),
// the program's install folder and its data folder.
ShredProtection shred_protection(windows::Machine& machine, const commands::AppHandle& app);

// Why the target (the guards' form) may not be shredded, "Refusing to shred ...: {target}";
// nothing when it may. Judges text only.
std::optional<std::string> shred_refusal(const std::string& target,
                                         const ShredProtection& protection);

// The target in the guards' form when it exists, neither it nor any folder on its way is a link
// or junction, and it is not protected; the reason otherwise (`verb`: "shred", "delete").
base::Result<std::string, std::string> guarded_target_path(windows::FileSystem& files,
                                                           const ShredProtection& protection,
                                                           const std::string& path,
                                                           std::string_view verb);

inline constexpr std::string_view kFileShredProgressEvent = "file-shred-progress";

// The payload of "file-shred-progress": how far a secure shred has written over its files.
struct FileShredProgress {
  std::string path{};
  std::uint64_t file_bytes_written = 0;
  std::uint64_t file_size = 0;
  std::uint64_t bytes_overwritten = 0;
  std::uint64_t files_shredded = 0;

  friend bool operator==(const FileShredProgress&, const FileShredProgress&) = default;

  static auto json_record() {
    using R = FileShredProgress;
    return json::record(
               "FileShredProgress",
               json::required("path", &R::path).doc(" The file being written over."),
               json::required("file_bytes_written", &R::file_bytes_written)
                   .doc(" The bytes of that file written over so far."),
               json::required("file_size", &R::file_size).doc(" That file's size in bytes."),
               json::required("bytes_overwritten", &R::bytes_overwritten)
                   .doc(" The bytes written over so far, in every file of the shred."),
               json::required("files_shredded", &R::files_shredded)
                   .doc(" The files of the shred removed so far."))
        .doc(" The progress of a secure shred, sent at most ten times a second and once at its "
             "end.");
  }
};

// Told the bytes of one file written over so far and the file's size, after each chunk.
using OverwriteProgress = std::function<void(std::uint64_t written, std::uint64_t size)>;
// Told the progress of a shred after each chunk written over.
using ShredProgressReport = std::function<void(const FileShredProgress&)>;

// Shreds one file: the lock probe first (a locked or unwritable file is a failure and is left
// as it was); then quick: the link-safe removal; secure: a file whose access list refuses its
// deletion is refused as it is, any other has its whole length written over once with random
// bytes through a handle no one else may share, flushed, renamed to a random name in its
// folder, truncated to zero and removed. Either way a file with more than one name (hard links,
// counted through the handle that would write or delete it) is refused before anything is
// written or deleted: its data is another name's too. Adds the bytes written to `overwritten`,
// telling `progress` (when given) after each chunk.
base::Result<void, std::string> shred_file(windows::FileSystem& files, windows::FileProbes& probes,
                                           const std::string& path, DeletionMethod method,
                                           std::uint64_t& overwritten,
                                           const OverwriteProgress& progress = {});

// Shreds each target in turn (a folder file by file, depth first, links removed as themselves,
// then the folder), each refusal and failure recorded with its path. A target named again in
// another spelling is shredded once and reported once. `size_of_removed` gets the bytes of the
// files removed; `report` (when given) hears of every chunk written over.
ShredResult shred_paths(windows::FileSystem& files, windows::FileProbes& probes,
                        const ShredProtection& protection, const std::vector<std::string>& paths,
                        DeletionMethod method, std::uint64_t& bytes_removed,
                        std::uint64_t& files_removed, const ShredProgressReport& report = {});

// Whether writing in the path's folder (the path itself when it is a folder) needs elevation:
// true when the write probe cannot create its file there.
base::Result<bool, std::string> requires_admin(windows::FileProbes& probes,
                                               const std::string& path);

// shred_files and check_requires_admin.
void register_file_shredder_commands(commands::Registrar& commands, commands::AppHandle& app);

}  // namespace pelmor::cleaner
