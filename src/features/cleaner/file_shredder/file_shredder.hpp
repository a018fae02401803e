#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
#include "core/windows/file_probes.hpp"
#include "core/windows/file_system.hpp"
#include "features/cleaner/large_files/models.hpp"

// The file shredder: removal of the files and folders the user picked, quickly or by writing
// over their contents first, behind a check of what may never be shredded.
namespace pelmor::cleaner {

// The folders a shred target may not be, contain, or (except the profile) lie inside. Texts are
// full paths without a trailing separator.
struct ShredProtection {
  std::vector<std::string> system_folders;  // Windows, Program Files (both): nothing in them
  std::vector<std::string> own_folders;     // the program's folder and data folder: likewise
  std::vector<std::string> profile_folders;  // the user's profile: itself only, not its contents
};

// Why the (full, long-form) target may not be shredded; nothing when it may. Drive and share
// roots, a target that is or lies inside a system or own folder, one that is a profile folder,
// and one that contains any protected folder are refused. Judges text only.
std::optional<std::string> shred_refusal(const std::string& target,
                                         const ShredProtection& protection);

// The target in its full long form when it exists and neither it nor any folder on its way is a
// link or junction; the reason otherwise.
base::Result<std::string, std::string> shred_target_path(windows::FileSystem& files,
                                                         const std::string& path);

// Shreds one file: the lock probe first (a locked or unwritable file is a failure and is left
// as it was); then quick: the link-safe removal; secure: its whole length written over once with
// random bytes through a handle no one else may share, flushed, renamed to a random name in its
// folder, truncated to zero and removed. Adds the bytes written to `overwritten`.
base::Result<void, std::string> shred_file(windows::FileSystem& files, windows::FileProbes& probes,
                                           const std::string& path, DeletionMethod method,
                                           std::uint64_t& overwritten);

// Shreds each target in turn (a folder file by file, depth first, links removed as themselves,
// then the folder), each refusal and failure recorded with its path. `size_of_removed` gets the
// bytes of the files removed.
ShredResult shred_paths(windows::FileSystem& files, windows::FileProbes& probes,
                        const ShredProtection& protection, const std::vector<std::string>& paths,
                        DeletionMethod method, std::uint64_t& bytes_removed,
                        std::uint64_t& files_removed);

// Whether writing in the path's folder (the path itself when it is a folder) needs elevation:
// true when the write probe cannot create its file there.
base::Result<bool, std::string> requires_admin(windows::FileProbes& probes,
                                               const std::string& path);

// shred_files and check_requires_admin.
void register_file_shredder_commands(commands::Registrar& commands, commands::AppHandle& app);

}  // namespace pelmor::cleaner
