#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::sim {

// FILE_ATTRIBUTE_* bits an entry may carry of its own; the folder and reparse-point bits follow
// from its kind.
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeSystem = 0x4;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;

inline constexpr std::uint32_t kErrorNotSameDevice = 17;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorDirectory = 267;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;
inline constexpr std::uint32_t kErrorNotAReparsePoint = 4390;
inline constexpr std::uint32_t kErrorReparsePointEncountered = 4395;

enum class SimFileKind : std::uint8_t { file, directory, symlink, junction };

// A file's version resource: the first translation (language, code page; none when the table is
// missing) and the strings stored under it by name ("CompanyName").
struct SimVersionInfo {
  std::optional<std::pair<std::uint16_t, std::uint16_t>> translation{};
  std::map<std::string, std::string> strings{};
  friend bool operator==(const SimVersionInfo&, const SimVersionInfo&) = default;
};

// One entry of the tree as it is stored.
struct SimFileInfo {
  SimFileKind kind = SimFileKind::file;
  std::uint32_t attributes = 0;  // read-only, hidden, system, archive
  std::uint64_t size = 0;
  // FILETIME values: 100-nanosecond intervals since 1601-01-01 UTC; 0 when never set.
  std::uint64_t created = 0;
  std::uint64_t modified = 0;
  std::uint64_t accessed = 0;
  // A symbolic link's or junction's target, as it was written (a relative one is resolved from
  // the link's own folder).
  std::string link_target{};
  // A file held open by another program without write or delete sharing.
  bool locked = false;
  // Its 8.3 name ("PROGRA~1"), "" when it has none; a path may name the entry by it.
  std::string short_name{};
  // Its access list refuses the caller a listing of the folder (5).
  bool deny_list = false;
  // Its access list refuses the caller to delete it (5).
  bool deny_delete = false;
  // A shell link (.lnk): the path stored in it, "" when it has none; nullopt for any other file.
  std::optional<std::string> shortcut{};
  // The file's version resource; nothing when it has none.
  std::optional<SimVersionInfo> version_info{};
  // The Base64 text of the PNG picture the shell draws for the file; nothing when it has none.
  std::optional<std::string> icon{};
  // The bytes written into the file since it was seeded: how far its first contents have been
  // replaced.
  std::uint64_t written = 0;
  // Which file a name is, for a file with more than one name (hard links): every name of it
  // carries the same number, and what is written, cut or set through one is what every other
  // reads. 0 for a file that has one name. SimFileTree::add_hard_link gives it.
  std::uint64_t file_id = 0;
  // The file's bytes: either empty, when the file reads as `size` NUL bytes (seeded by its size
  // alone), or exactly `size` bytes.
  std::string content{};

  static SimFileInfo folder() { return {.kind = SimFileKind::directory}; }
  static SimFileInfo shortcut_to(std::string target) { return {.shortcut = std::move(target)}; }
  static SimFileInfo symlink_to(std::string target) {
    return {.kind = SimFileKind::symlink, .link_target = std::move(target)};
  }
  static SimFileInfo junction_to(std::string target) {
    return {.kind = SimFileKind::junction, .link_target = std::move(target)};
  }

  bool is_directory() const { return kind == SimFileKind::directory; }
  bool is_link() const { return kind == SimFileKind::symlink || kind == SimFileKind::junction; }
  bool read_only() const { return (attributes & kFileAttributeReadOnly) != 0; }
  // The attributes as GetFileAttributesW gives them.
  std::uint32_t file_attributes() const;

  friend bool operator==(const SimFileInfo&, const SimFileInfo&) = default;
};

struct SimFileEntry {
  std::string path;  // as the entry was created: "C:\Games\save.dat"
  SimFileInfo info;
  friend bool operator==(const SimFileEntry&, const SimFileEntry&) = default;
};

// A file as it was when it was removed from the tree.
struct SimRemovedFile {
  std::string path;           // its own path, links on the way followed
  std::uint64_t size = 0;     // its length at removal
  std::uint64_t written = 0;  // the bytes written into it since it was seeded
  friend bool operator==(const SimRemovedFile&, const SimRemovedFile&) = default;
};

// The one file tree of a simulated machine, which every path-based facility reads and changes.
// Paths are absolute, "C:\Games\x" or "\\server\share\x" (a leading "\\?\" is dropped; "/"
// separates too; empty and "." components are skipped, ".." goes up); anything else is refused
// with 123. Names compare without case and keep the case they were created with; children are
// listed by their upper-cased names, as NTFS orders them. A component
// may also name an entry by its short name. Links and junctions inside a path are
// followed, at most 63 deep (1921 past that); the last component is followed only where a call
// says so. A missing last component is 2, a missing folder on the way 3. Safe from any thread.
class SimFileTree {
 public:
  SimFileTree();
  ~SimFileTree();
  SimFileTree(const SimFileTree&) = delete;
  SimFileTree& operator=(const SimFileTree&) = delete;

  // The entry itself: a link is reported as the link.
  base::Result<SimFileInfo, WindowsError> stat(std::string_view path) const;
  // The entry a path names once links are followed.
  base::Result<SimFileInfo, WindowsError> stat_target(std::string_view path) const;
  // Hands the entry a path names once links are followed to `read`, under the tree's lock, without
  // copying it; false (and `read` not called) when the path names nothing.
  bool read_target(std::string_view path,
                   const std::function<void(const SimFileInfo&)>& read) const;
  // stat (or, with `follow_last`, stat_target) handing the entry to `read` under the tree's lock
  // instead of copying it; the same errors, and `read` not called on one.
  base::Result<void, WindowsError> read_entry(
      std::string_view path, bool follow_last,
      const std::function<void(const SimFileInfo&)>& read) const;
  // Whether the path names an entry (a link counts as itself); the entry is not copied.
  bool exists(std::string_view path) const {
    return read_entry(path, false, [](const SimFileInfo&) {}).has_value();
  }
  // The children of a folder (links to folders followed), by name.
  base::Result<std::vector<SimFileEntry>, WindowsError> list(std::string_view path) const;
  // The entry's own path once links on the way (and, with `follow_last`, the last component) are
  // followed: the names in the case they were created with, "C:\Windows\System32\x".
  base::Result<std::string, WindowsError> resolve(std::string_view path, bool follow_last) const;
  // The path's components as they are stored, each with its long and its short name ("" when it
  // has none), the root first (with no short name); links on the way are entered but keep their
  // own names. Every component must exist.
  struct NameForms {
    std::string name;
    std::string short_name;
  };
  base::Result<std::vector<NameForms>, WindowsError> name_forms(std::string_view path) const;
  // The path as GetFullPathNameW makes it: "/" made "\", empty and "." components dropped, ".."
  // applied, a "\\?\" prefix dropped; 123 for a path that is not absolute.
  static base::Result<std::string, WindowsError> normalize(std::string_view path);
  // The stored target of a link or junction; 4390 for any other entry.
  base::Result<std::string, WindowsError> link_target(std::string_view path) const;

  // Makes one entry, as CreateFileW with CREATE_NEW or CreateDirectoryW would: 183 when the name
  // is taken, 3 when its folder is missing, 5 when that folder is read-only.
  base::Result<void, WindowsError> create(std::string_view path, SimFileInfo info);
  // Removes one entry: a link goes without its target; a folder must be empty (145). A read-only
  // entry is refused with 5, a locked file with 32.
  // A folder that denies deletion is refused with 5 too. `ignore_read_only` removes a read-only
  // entry as FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE does.
  base::Result<void, WindowsError> remove(std::string_view path) { return remove(path, false); }
  base::Result<void, WindowsError> remove(std::string_view path, bool ignore_read_only);

  // MoveFileExW without replacing: the entry (a link as itself, a folder with its children) goes
  // to `to`; 183 when `to` is taken, 3 when its folder is missing, 32 for a locked file, 5 when
  // the entry denies deletion (a read-only folder does not stop it, as on Windows).
  base::Result<void, WindowsError> rename(std::string_view from, std::string_view to);
  // WriteFile of `length` bytes at `offset` of a file (links on the way followed, not the last
  // component): the file grows to cover them and counts them as written. 5 for a read-only file
  // or a folder, 32 for a locked one.
  base::Result<void, WindowsError> write(std::string_view path, std::uint64_t offset,
                                         std::uint64_t length);
  // write, keeping the bytes: the file's content holds them afterwards.
  base::Result<void, WindowsError> write_bytes(std::string_view path, std::uint64_t offset,
                                               std::string_view bytes);
  // The content of a file as a reader opened on it sees it (links on the way followed, the last
  // one too with `follow_last`): `size` bytes. 2 or 3 when missing, 4395 for a link that is not
  // followed, 5 for a folder, 32 for a locked file.
  base::Result<std::string, WindowsError> read_content(std::string_view path,
                                                       bool follow_last) const;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING, for a file: as rename, but an entry at `to` that
  // is a file or a link is replaced (a link as itself); 5 when it is a folder or read-only (or
  // the source is no file), 32 when either is locked.
  base::Result<void, WindowsError> rename_replacing(std::string_view from, std::string_view to);
  // SetEndOfFile: the file's length becomes `size`; refused as write is.
  base::Result<void, WindowsError> truncate(std::string_view path, std::uint64_t size);
  // CreateHardLinkW: `link` becomes another name of the file at `existing` (links on the way to
  // either followed, not the last component). 183 when `link` is taken, 3 when its folder is
  // missing, 5 when `existing` is a folder or a link, 17 when the two lie on different drives or
  // shares.
  base::Result<void, WindowsError> add_hard_link(std::string_view existing, std::string_view link);
  // How many names the entry at `path` has (its own link not followed): 1 for any entry that was
  // never given another.
  base::Result<std::uint32_t, WindowsError> link_count(std::string_view path) const;
  // Every file removed from the tree, in the order they went.
  std::vector<SimRemovedFile> removed_files() const;

  // SetFileAttributesW: the read-only, hidden, system and archive bits (0x80 clears them).
  base::Result<void, WindowsError> set_attributes(std::string_view path, std::uint32_t attributes);

  // For seeding: puts the entry, replacing one of the same name (and its children when the kind
  // changes), with the missing folders on the way made.
  base::Result<void, WindowsError> put(std::string_view path, SimFileInfo info);
  // Every entry but the drive and share roots, parents before their children.
  std::vector<SimFileEntry> entries() const;

  // The running program's executable, as GetModuleFileNameW gives it. An absolute path is also put
  // in the tree as a file when it is not there yet.
  void set_program_executable(std::optional<std::string> path);
  std::optional<std::string> program_executable() const;

 private:
  struct Node;
  struct Found;
  base::Result<Found, WindowsError> find(std::string_view path, bool follow_last, int depth) const;
  static Node* child_named(const Node& folder, std::string_view name);
  // The entry a path names once links are followed, nullptr when it names nothing: what
  // find(path, true, 0) gives, walked straight from the text of a drive path, without copies.
  const Node* find_target(std::string_view path) const;
  // The file a write or truncation changes (caller holds the lock): 5 for a read-only file or a
  // folder, 32 for a locked one.
  base::Result<SimFileInfo*, WindowsError> writable_file(std::string_view path);
  // Every name of the file `file_id` (not 0) names (caller holds the lock).
  std::vector<Node*> names_of(std::uint64_t file_id) const;
  // Gives every other name of the file whose entry `changed` is that entry's state, each keeping
  // its own short name (caller holds the lock). Nothing for a file with one name.
  void share_with_other_names(const SimFileInfo& changed);

  mutable std::mutex mutex_;
  std::unique_ptr<Node> top_;  // its children are the roots, "C:" and "\\server\share"
  std::optional<std::string> program_executable_;
  std::vector<SimRemovedFile> removed_;
  std::uint64_t next_file_id_ = 1;
};

}  // namespace pelmor::windows::sim
