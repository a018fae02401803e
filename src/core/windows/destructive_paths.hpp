#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/file_system.hpp"

// The one form in which every guard before a deletion judges a path, and the protection list the
// guards of user-picked targets share. Windows names one file in many spellings ("\\?\C:\x",
// "C:/x", "C:\PROGRA~1\x", "C:\x.", a link to it); a guard that judged one spelling and deleted
// through another would protect nothing.
namespace pelmor::windows {

// "\\?\C:\x" as "C:\x", "\\?\UNC\server\share\x" as "\\server\share\x"; any other text as it is.
std::string without_extended_prefix(std::string path);

// The text of a path as the guards judge it, before the disk is asked: "/" made "\", the
// extended-length prefix taken off, "." and ".." applied as GetFullPathNameW applies them, empty
// names and trailing separators dropped ("C:\" keeps its own). Refused, with the reason: a path that is not absolute (no
// drive and separator, no share), a device path ("\\.\", "\??\"), any other "\\?\" form
// ("\\?\GLOBALROOT", "\\?\Volume{...}"), a component that ends in a dot or a space (Windows
// drops those from a plain path but keeps them after "\\?\", so the two spellings name different
// files), a stream or any other ':' after the drive, and a wildcard or control character.
base::Result<std::string, std::string> destructive_path_text(std::string_view path);

// A path that exists, in the guards' form.
struct DestructivePath {
  // Full ("." and ".." applied), every 8.3 component expanded, no extended prefix, no trailing
  // separator but a root's: "C:\Users\Name\x.txt", "\\server\share\x", "C:\".
  std::string path;
  // Where it really lies, every link and junction on the way and at its end followed, in the same
  // form. A guard judges both: the text names what the caller meant, this what would go.
  std::string final_path;

  // Whether a link or junction lies on the way or at the end.
  bool through_link() const;
};

// destructive_path_text, then the full and the long form from the file system, then the final
// path of the entry opened with links followed. Refused as "{path}: not found" when the entry is
// missing, "{path}: {error}" when the file system fails otherwise, and when the final path lies
// on a volume without a drive letter.
base::Result<DestructivePath, std::string> destructive_path(FileSystem& files,
                                                            std::string_view path);

// The key under which the guards compare paths: the simple upper-case fold Windows compares
// names by, "/" made "\". "C:\Program Fileſ" and "c:\PROGRAM FILES" have one key.
std::string guard_key(std::string_view path);

// Whether `path` is `folder` or lies below it; both guard keys.
bool key_is_or_inside(std::string_view path, std::string_view folder);

// Whether the path (guards' form) is a drive root "C:\" or a share root "\\server\share".
bool is_path_root(std::string_view path);

// What the shredder and the large-file delete never touch. Every entry is a guard key of a full
// path without a trailing separator.
struct DestructiveProtection {
  // Nothing at or below these: the Windows folder, both Program Files, ProgramData, other users'
  // profiles, the Public profile.
  std::vector<std::string> trees;
  // Likewise: the program's own install and data folders.
  std::vector<std::string> own_trees;
  // These themselves only: the Users folder, the user's own profile.
  std::vector<std::string> folders;
};

// Names at every drive root that are always protected: the recycle bin and the volume's own
// records as trees, the paging, hibernation and swap files as files.
inline constexpr std::string_view kProtectedRootTrees[] = {"$RECYCLE.BIN", "RECYCLER",
                                                           "SYSTEM VOLUME INFORMATION"};
inline constexpr std::string_view kProtectedRootFiles[] = {"PAGEFILE.SYS", "HIBERFIL.SYS",
                                                           "SWAPFILE.SYS"};

// Why a target may not be removed, as a phrase to follow "Refusing to shred " or "Refusing to
// delete ": "a drive or share root", "a protected system folder", "the program's own files",
// "a profile folder", "a folder that holds a protected folder"; nothing when it may be. Judges the text and the
// final path alike.
std::optional<std::string> protection_refusal(const DestructivePath& target,
                                              const DestructiveProtection& protection);
// The same for one path in the guards' form.
std::optional<std::string> protection_refusal(std::string_view path,
                                              const DestructiveProtection& protection);

// Adds `path` (any spelling the guards accept, trailing separators allowed) to `list` as a key;
// an empty or unreadable path adds nothing.
void add_protected(std::vector<std::string>& list, std::string_view path);

}  // namespace pelmor::windows
