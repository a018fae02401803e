#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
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

// Shreds one file: the lock probe first (a locked or unwritable file is a failure and is left
// as it was); then quick: the link-safe removal; secure: a file whose access list refuses its
// deletion is refused as it is, any other has its whole length written over once with random
// bytes through a handle no one else may share, flushed, renamed to a random name in its
// folder, truncated to zero and removed. Adds the bytes written to `overwritten`.
base::Result<void, std::string> shred_file(windows::FileSystem& files, windows::FileProbes& probes,
                                           const std::string& path, DeletionMethod method,
                                           std::uint64_t& overwritten);

// Shreds each target in turn (a folder file by file, depth first, links removed as themselves,
// then the folder), each refusal and failure recorded with its path. A target named again in
// another spelling is shredded once and reported once. `size_of_removed` gets the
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
