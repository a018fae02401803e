/*
 * Answers file-system calls from an in-memory SimFileTree that the file system object shares with
 * the handles it opens. A call first asks the shared Faults object for a planned error, then
 * checks the entry, then leaves the work to the tree. The open calls return handle objects that
 * remember two paths: the one the caller wrote, under which later faults are asked for, and the
 * resolved one, with which the tree is asked. Changes through a handle look the entry up again by
 * that path, while a file opened for reading carries its own copy of the content. A replace writes
 * a temporary file beside the target and then renames it over the target.
 */
#include "core/windows/sim/sim_file_system.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "core/base/unicode.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

using base::Unexpected;

// The result is 0 for an entry that is neither a symlink nor a junction.
std::uint32_t reparse_tag(const SimFileInfo& info) {
  if (info.kind == SimFileKind::symlink) return kReparseTagSymlink;
  if (info.kind == SimFileKind::junction) return kReparseTagMountPoint;
  return 0;
}

// Folders and links report 0 whatever their info holds; listings and metadata both go through
// here, so the two agree on an entry's size.
std::uint64_t listed_size(const SimFileInfo& info) {
  return info.kind == SimFileKind::file ? info.size : 0;
}

// Called from a read_entry callback, while the tree's mutex is held; it copies the few plain
// fields and leaves the content where it is.
FileMetadata metadata_of(const SimFileInfo& info) {
  return {.attributes = info.file_attributes(),
          .size = listed_size(info),
          .created = info.created,
          .accessed = info.accessed,
          .modified = info.modified};
}

// GetFinalPathNameByHandle of an open item: its path in the "\\?\" form.
base::Result<std::string, WindowsError> final_path_of(Faults& faults, const SimFileTree& files,
                                                      std::string_view opened_as,
                                                      const std::string& path) {
  // The fault is looked up under the path the handle was opened with, so it still matches after
  // the item has moved, and it wins over a missing file.
  if (auto fault = faults.take("file_system.final_path", opened_as)) return Unexpected(*fault);
  // The handle holds only a path, so the entry may have been removed or renamed since the opening.
  if (!files.exists(path)) return Unexpected(sim_error(kErrorFileNotFound));
  // A share path loses its two leading backslashes: "\\srv\share\a" becomes "\\?\UNC\srv\share\a",
  // while "C:\a" simply becomes "\\?\C:\a".
  if (path.starts_with("\\\\")) return "\\\\?\\UNC\\" + path.substr(2);
  return "\\\\?\\" + path;
}

// The names of the file an open item holds (GetFileInformationByHandle's link count).
base::Result<std::uint32_t, WindowsError> link_count_of(Faults& faults, const SimFileTree& files,
                                                        std::string_view opened_as,
                                                        const std::string& path) {
  // The tree counts the names at each call, so a hard link added after the opening is included.
  if (auto fault = faults.take("file_system.link_count", opened_as)) return Unexpected(*fault);
  return files.link_count(path);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Whether Windows reads the path in the extended-length form ("\\?\", either separator).
bool is_extended(std::string_view path) {
  // The length is tested first, as the indexes after it need four characters. "//?/C:/a" passes as
  // "\\?\C:\a" does.
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '?' &&
         is_separator(path[3]);
}

// The full, long and short forms Windows gives keep the extended-length prefix they were asked
// with, so a caller that compares them with plain paths must take it off itself.
std::string in_form_asked(std::string_view asked, std::string plain) {
  // `plain` comes from the tree without the prefix, which is put back here. Asked with
  // "\\?\UNC\srv\share\a", the plain "\\srv\share\a" becomes the asked form again.
  if (!is_extended(asked)) return plain;
  if (plain.starts_with("\\\\")) return "\\\\?\\UNC\\" + plain.substr(2);
  return "\\\\?\\" + plain;
}

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
// "C:\a\b.txt" gives "b.txt".
std::string last_component(std::string_view path) {
  return std::string(path.substr(path.rfind('\\') + 1));
}

// The tree keeps no identity for an open entry, only the path it was reached by. While that path
// still leads to it through no link, it is the entry the handle holds; once a link or junction
// lies on the way the entry is elsewhere and that path names something else, so the call is
// refused (4395) rather than made on what the link reaches. Windows would act on the entry where
// it went; neither touches what the link points to.
// A folder's own entry must still be the folder too, not a link put at its name.
base::Result<void, WindowsError> still_in_place(const SimFileTree& files, const std::string& path,
                                                bool folder = false) {
  // With `folder` false the last step is not followed, so an item that is itself a link still
  // counts as in place; with `folder` true a link put at the folder's name resolves elsewhere and
  // is noticed.
  auto resolved = files.resolve(path, folder);
  if (!resolved) return Unexpected(resolved.error());
  // Say the handle holds "C:\a\b" and "C:\a" has become a junction to "D:\x": the path now
  // resolves to "D:\x\b", which differs. Case is ignored, so a change of spelling alone does not
  // count as a move.
  if (!base::equals_ignore_case(*resolved, path)) {
    return Unexpected(sim_error(kErrorReparsePointEncountered));
  }
  return {};
}

// A replace in one step of the file at `path`, as MoveFileExW over a new file beside it: the
// refusals MoveFileExW gives for the name come before the new file is made.
base::Result<void, WindowsError> replace_in_tree(SimFileTree& files, const std::string& path,
                                                 std::span<const std::uint8_t> bytes) {
  // The result of read_entry is dropped: when nothing is at `path` the callback does not run,
  // `refused` stays empty, and the replace goes on to make a new file.
  std::optional<WindowsError> refused;
  (void)files.read_entry(path, false, [&refused](const SimFileInfo& existing) {
    // The last step is not followed, so these are the flags of the entry at the name itself, not
    // of a link's target.
    if (existing.is_directory() || existing.read_only() || existing.deny_delete) {
      refused = sim_error(kErrorAccessDenied);
    } else if (existing.locked) {
      refused = sim_error(kErrorSharingViolation);
    }
  });
  if (refused) return Unexpected(std::move(*refused));
  auto temporary = temporary_name_beside(path);
  if (!temporary) return Unexpected(temporary.error());
  // The tree refuses a name already taken, so the temporary file cannot overwrite an entry that
  // was there before.
  if (auto made = files.create(*temporary, SimFileInfo{}); !made) return made;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The bytes go into the temporary file first, so a failed write leaves the target as it was.
  auto moved = files.write_bytes(*temporary, 0, text);
  // The check above and this step take the tree's lock separately; rename_replacing therefore
  // tests the target's flags again under its own lock.
  if (moved) moved = files.rename_replacing(*temporary, path);
  // The result of the clean-up is ignored, so the caller gets the error that stopped the replace.
  if (!moved) {
    (void)files.remove(*temporary);
    return moved;
  }
  return {};
}

class SimReadableFile;

// A handle on a folder that keeps shared ownership of the tree, so it can outlive the file system
// object that opened it. Calls that act on the folder or its entries check still_in_place first.
class SimOpenFolder final : public OpenFolder {
 public:
  SimOpenFolder(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files,
                std::string opened_as, std::string path)
      : faults_(std::move(faults)),
        files_(std::move(files)),
        opened_as_(std::move(opened_as)),
        path_(std::move(path)) {}

  base::Result<std::string, WindowsError> final_path() override {
    return final_path_of(*faults_, *files_, opened_as_, path_);
  }

  base::Result<std::unique_ptr<OpenFolder>, WindowsError> create_folder(
      std::string_view name) override {
    // The subject is built from the caller's spelling, not from path_: a folder opened as
    // "c:\data" that creates "new" asks for a fault on "c:\data\new".
    const std::string subject = opened_as_ + "\\" + std::string(name);
    if (auto fault = faults_->take("file_system.create_directory", subject)) {
      return Unexpected(*fault);
    }
    // This comes before the name is joined to path_: a name with a separator in it would lead to
    // something other than a direct child of this folder.
    if (!is_single_path_component(name)) return Unexpected(sim_error(kErrorInvalidName));
    // The tree follows links on the way, so without this check a link put at the folder's name
    // would send the new folder into the link's target.
    if (auto placed = still_in_place(*files_, path_, true); !placed) {
      return Unexpected(placed.error());
    }
    std::string path = path_ + "\\" + std::string(name);
    if (auto made = files_->create(path, SimFileInfo::folder()); !made) {
      return Unexpected(made.error());
    }
    // The new handle needs the path as the tree resolves it, because still_in_place later compares
    // the two.
    auto resolved = files_->resolve(path, false);
    if (!resolved) return Unexpected(resolved.error());
    return std::unique_ptr<OpenFolder>(
        std::make_unique<SimOpenFolder>(faults_, files_, subject, std::move(*resolved)));
  }

  base::Result<void, WindowsError> set_attributes(std::uint32_t attributes) override {
    if (auto fault = faults_->take("file_system.set_attributes", opened_as_)) {
      return Unexpected(*fault);
    }
    // The tree sets attributes on the last entry without following it, so a link now at the
    // folder's name would otherwise take them.
    if (auto placed = still_in_place(*files_, path_, true); !placed) return placed;
    return files_->set_attributes(path_, attributes);
  }

  // Defined after SimReadableFile, since std::make_unique needs the complete class.
  base::Result<std::unique_ptr<ReadableFile>, WindowsError> open_file_for_read(
      std::string_view name) override;

  // The folder is where it was opened, so the new file and the rename land in it.
  base::Result<void, WindowsError> replace_file(std::string_view name,
                                                std::span<const std::uint8_t> bytes) override {
    const std::string subject = opened_as_ + "\\" + std::string(name);
    if (auto fault = faults_->take("file_system.replace", subject)) return Unexpected(*fault);
    if (!is_single_path_component(name)) return Unexpected(sim_error(kErrorInvalidName));
    if (auto placed = still_in_place(*files_, path_, true); !placed) return placed;
    // path_ is used rather than opened_as_, so the target and its temporary file are looked up in
    // the folder that was just checked.
    return replace_in_tree(*files_, path_ + "\\" + std::string(name), bytes);
  }

  // For SimDeletableItem::move_into, which needs the place of the folder in the tree and not the
  // spelling it was opened with.
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
  // Serves as a fault subject only; lookups in the tree use path_.
  std::string opened_as_;
  std::string path_;  // the folder itself, links on the way followed when it was opened
};

// A handle on a file, a folder or a link itself. Like the other handles it has no hold on the
// node, so an entry removed in the meantime shows up as an error of the next call.
class SimDeletableItem final : public DeletableItem {
 public:
  SimDeletableItem(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files,
                   std::string opened_as, std::string path)
      : faults_(std::move(faults)),
        files_(std::move(files)),
        opened_as_(std::move(opened_as)),
        path_(std::move(path)) {}

  base::Result<std::string, WindowsError> final_path() override {
    return final_path_of(*faults_, *files_, opened_as_, path_);
  }

  base::Result<void, WindowsError> remove(DeleteMode mode) override {
    if (auto fault = faults_->take("file_system.delete", opened_as_)) return Unexpected(*fault);
    // The entry leaves the tree at once, not when the handle is destroyed. The tree tests its
    // flags afresh here, and the mode only decides whether the read-only bit counts.
    return files_->remove(path_, mode == DeleteMode::ignore_read_only);
  }

  base::Result<std::uint32_t, WindowsError> link_count() override {
    return link_count_of(*faults_, *files_, opened_as_, path_);
  }

  base::Result<void, WindowsError> move_into(OpenFolder& folder, std::string_view name) override {
    if (auto fault = faults_->take("file_system.move", opened_as_)) return Unexpected(*fault);
    // The destination's tree path is known only to a SimOpenFolder; any other OpenFolder is
    // refused as an invalid parameter.
    auto* into = dynamic_cast<SimOpenFolder*>(&folder);
    if (into == nullptr) return Unexpected(sim_error(kErrorInvalidParameter));
    if (!is_single_path_component(name)) return Unexpected(sim_error(kErrorInvalidName));
    // The item is checked without following its last step, because it may be a link that is to be
    // moved as such; the folder below is checked with that step followed.
    if (auto placed = still_in_place(*files_, path_); !placed) return placed;
    if (auto placed = still_in_place(*files_, into->path(), true); !placed) return placed;
    std::string destination = into->path() + "\\" + std::string(name);
    // The tree does not replace another entry at the destination. path_ changes only after
    // success, so a refused move leaves the handle on the old place.
    if (auto moved = files_->rename(path_, destination); !moved) return moved;
    auto resolved = files_->resolve(destination, false);
    // Later calls must find the item where it is now. The joined path stands in if the new one
    // cannot be resolved; opened_as_ stays, so faults keep their subject.
    path_ = resolved ? std::move(*resolved) : std::move(destination);
    return {};
  }

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
  std::string opened_as_;
  std::string path_;  // the item itself, links on the way followed
};

// Writes one after another from the start of an existing file. Opening cuts nothing: 3 bytes
// written over a file of 10 leave its size at 10 until truncate is called.
class SimWritableFile final : public WritableFile {
 public:
  SimWritableFile(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files,
                  std::string opened_as, std::string path)
      : faults_(std::move(faults)),
        files_(std::move(files)),
        opened_as_(std::move(opened_as)),
        path_(std::move(path)) {}

  base::Result<std::string, WindowsError> final_path() override {
    return final_path_of(*faults_, *files_, opened_as_, path_);
  }

  base::Result<void, WindowsError> write(std::span<const std::uint8_t> bytes) override {
    if (auto fault = faults_->take("file_system.write", opened_as_)) return Unexpected(*fault);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The position moves only after the tree has taken the bytes, so a write that failed can be
    // repeated at the same offset.
    if (auto written = files_->write_bytes(path_, position_, text); !written) return written;
    position_ += bytes.size();
    return {};
  }

  base::Result<void, WindowsError> flush() override {
    if (auto fault = faults_->take("file_system.flush", opened_as_)) return Unexpected(*fault);
    // Writes reach the tree directly, which leaves nothing to push out; the call only reports a
    // file that is gone.
    if (!files_->exists(path_)) return Unexpected(sim_error(kErrorFileNotFound));
    return {};
  }

  base::Result<void, WindowsError> truncate(std::uint64_t size) override {
    if (auto fault = faults_->take("file_system.truncate", opened_as_)) return Unexpected(*fault);
    if (auto cut = files_->truncate(path_, size); !cut) return cut;
    // The next write goes on at the new end: after truncate(4) it starts at byte 4, and after
    // truncate(0) the file is written anew from the beginning.
    position_ = size;
    return {};
  }

  base::Result<std::uint32_t, WindowsError> link_count() override {
    return link_count_of(*faults_, *files_, opened_as_, path_);
  }

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
  std::string opened_as_;
  std::string path_;
  // Offset of the next write in bytes, moved on by write and set by truncate.
  std::uint64_t position_ = 0;
};

// Reads from a copy of the content, so later changes to the file, or its removal, do not show in
// it; only final_path asks the tree again.
class SimReadableFile final : public ReadableFile {
 public:
  SimReadableFile(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files,
                  std::string opened_as, std::string path, std::string content)
      : faults_(std::move(faults)),
        files_(std::move(files)),
        opened_as_(std::move(opened_as)),
        path_(std::move(path)),
        content_(std::move(content)) {}

  base::Result<std::string, WindowsError> final_path() override {
    return final_path_of(*faults_, *files_, opened_as_, path_);
  }

  // The length of the copy, which keeps it in step with read_at even when the file in the tree has
  // grown.
  std::uint64_t size() const override { return content_.size(); }

  base::Result<std::size_t, WindowsError> read_at(std::uint64_t offset,
                                                  std::span<std::uint8_t> buffer) override {
    if (auto fault = faults_->take("file_system.read", opened_as_)) return Unexpected(*fault);
    // Reading at or past the end is no error but gives 0 bytes. The test also keeps the
    // subtraction below from wrapping.
    if (offset >= content_.size()) return std::size_t{0};
    // With 10 bytes of content, offset 8 and a buffer of 4, the count is min(4, 2) = 2.
    const std::size_t count =
        std::min<std::size_t>(buffer.size(), content_.size() - static_cast<std::size_t>(offset));
    std::copy_n(content_.data() + offset, count, reinterpret_cast<char*>(buffer.data()));
    return count;
  }

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
  std::string opened_as_;
  std::string path_;  // the file itself, every link followed
  std::string content_;
};

// A link at the name is refused by the read itself (no link followed at the last step).
base::Result<std::unique_ptr<ReadableFile>, WindowsError> SimOpenFolder::open_file_for_read(
    std::string_view name) {
  const std::string subject = opened_as_ + "\\" + std::string(name);
  if (auto fault = faults_->take("file_system.open_read", subject)) return Unexpected(*fault);
  if (!is_single_path_component(name)) return Unexpected(sim_error(kErrorInvalidName));
  if (auto placed = still_in_place(*files_, path_, true); !placed)
    return Unexpected(placed.error());
  const std::string path = path_ + "\\" + std::string(name);
  auto content = files_->read_content(path, false);
  if (!content) return Unexpected(content.error());
  // A second, separate call into the tree: if the entry has changed since the read, the path may
  // stay empty, and the copied content is still served.
  auto resolved = files_->resolve(path, false);
  return std::unique_ptr<ReadableFile>(std::make_unique<SimReadableFile>(
      faults_, files_, subject, resolved ? std::move(*resolved) : std::string(),
      std::move(*content)));
}

}  // namespace

base::Result<std::unique_ptr<ReadableFile>, WindowsError> SimFileSystem::open_for_read(
    std::string_view path, LinkMode links) {
  if (auto fault = faults_->take("file_system.open_read", path)) return Unexpected(*fault);
  // With links not followed, a link at the last step is refused by the tree with 4395; links
  // further up are followed in both modes.
  auto content = files_->read_content(path, links == LinkMode::follow);
  if (!content) return Unexpected(content.error());
  // Where the handle's final path says the file lies; a form the tree cannot resolve leaves it
  // unnamed (its final path is then refused), the read itself unchanged.
  auto resolved = files_->resolve(path, true);
  return std::unique_ptr<ReadableFile>(std::make_unique<SimReadableFile>(
      faults_, files_, std::string(path), resolved ? std::move(*resolved) : std::string(),
      std::move(*content)));
}

base::Result<void, WindowsError> SimFileSystem::replace_file(std::string_view path,
                                                             std::span<const std::uint8_t> bytes) {
  if (auto fault = faults_->take("file_system.replace", path)) return Unexpected(*fault);
  // One fault covers the whole replace; the temporary file's creation, write and rename go
  // straight to the tree and ask for none.
  return replace_in_tree(*files_, std::string(path), bytes);
}

base::Result<std::vector<DirectoryEntry>, WindowsError> SimFileSystem::list_directory(
    std::string_view path) {
  if (auto fault = faults_->take("file_system.list_directory", path)) return Unexpected(*fault);
  // A link at `path` is followed, so the entries of its target folder are listed.
  auto children = files_->list(path);
  if (!children) return Unexpected(children.error());
  std::vector<DirectoryEntry> entries;
  entries.reserve(children->size());
  // The order of the tree, by folded name, is kept. A child that is a link is described as the
  // link itself, with its own tag and size 0.
  for (const SimFileEntry& child : *children) {
    const SimFileInfo& info = child.info;
    entries.push_back({.name = last_component(child.path),
                       .attributes = info.file_attributes(),
                       .reparse_tag = reparse_tag(info),
                       .size = listed_size(info),
                       .created = info.created,
                       .accessed = info.accessed,
                       .modified = info.modified,
                       .short_name = info.short_name});
  }
  return entries;
}

base::Result<FileMetadata, WindowsError> SimFileSystem::metadata(std::string_view path,
                                                                 LinkMode links) {
  if (auto fault = faults_->take("file_system.metadata", path)) return Unexpected(*fault);
  // Read in place: the entry's version resource, icon and link texts are not copied.
  std::optional<FileMetadata> metadata;
  auto read =
      files_->read_entry(path, links == LinkMode::follow,
                         [&metadata](const SimFileInfo& info) { metadata = metadata_of(info); });
  if (!read) return Unexpected(read.error());
  // Success from read_entry means that the callback has run, so the optional holds a value.
  return std::move(*metadata);
}

base::Result<std::string, WindowsError> SimFileSystem::full_path(std::string_view path) {
  if (auto fault = faults_->take("file_system.full_path", path)) return Unexpected(*fault);
  // Works on the text alone: the path need not exist and no link is followed. "C:/a/../b" gives
  // "C:\b".
  auto full = SimFileTree::normalize(path);
  if (!full) return Unexpected(full.error());
  return in_form_asked(path, std::move(*full));
}

base::Result<std::string, WindowsError> SimFileSystem::joined_forms(std::string_view path,
                                                                    bool short_form) {
  auto forms = files_->name_forms(path);
  if (!forms) return Unexpected(forms.error());
  std::string joined = forms->front().name;
  // The first form is the root. Standing alone it gets a final backslash, "C:" becoming "C:\";
  // longer paths end without one.
  if (forms->size() == 1) return in_form_asked(path, joined + "\\");
  for (std::size_t i = 1; i < forms->size(); ++i) {
    const SimFileTree::NameForms& form = (*forms)[i];
    joined += "\\";
    // An entry without a short name keeps its long one even in the short form: "C:\Program
    // Files\App" may become "C:\PROGRA~1\App".
    joined += short_form && !form.short_name.empty() ? form.short_name : form.name;
  }
  return in_form_asked(path, std::move(joined));
}

base::Result<std::string, WindowsError> SimFileSystem::long_path(std::string_view path) {
  if (auto fault = faults_->take("file_system.long_path", path)) return Unexpected(*fault);
  // Unlike full_path this needs an entry that exists, since name_forms looks up each part. A link
  // on the way keeps its own name in the result.
  return joined_forms(path, false);
}

base::Result<std::string, WindowsError> SimFileSystem::short_path(std::string_view path) {
  if (auto fault = faults_->take("file_system.short_path", path)) return Unexpected(*fault);
  return joined_forms(path, true);
}

base::Result<std::unique_ptr<DeletableItem>, WindowsError> SimFileSystem::open_for_delete(
    std::string_view path) {
  if (auto fault = faults_->take("file_system.open_for_delete", path)) {
    return Unexpected(*fault);
  }
  std::optional<WindowsError> refused;
  // A link is opened itself, not its target. A held file is reported before a denied deletion; the
  // read-only bit is left to remove, where the delete mode decides.
  auto read = files_->read_entry(path, false, [&refused](const SimFileInfo& info) {
    if (info.locked) {
      refused = sim_error(kErrorSharingViolation);
    } else if (info.deny_delete) {
      refused = sim_error(kErrorAccessDenied);
    }
  });
  if (!read) return Unexpected(read.error());
  // Looked at after the lookup's own error, because the callback sets it only for an entry that
  // was found.
  if (refused) return Unexpected(std::move(*refused));
  auto resolved = files_->resolve(path, false);
  if (!resolved) return Unexpected(resolved.error());
  return std::unique_ptr<DeletableItem>(
      std::make_unique<SimDeletableItem>(faults_, files_, std::string(path), *resolved));
}

base::Result<std::unique_ptr<OpenFolder>, WindowsError> SimFileSystem::open_folder(
    std::string_view path) {
  if (auto fault = faults_->take("file_system.open_folder", path)) return Unexpected(*fault);
  std::optional<WindowsError> refused;
  auto read = files_->read_entry(path, false, [&refused](const SimFileInfo& info) {
    // Links are tested first, so a junction is refused with 4395 whatever is_directory says of it.
    if (info.is_link()) {
      refused = sim_error(kErrorReparsePointEncountered);
    } else if (!info.is_directory()) {
      refused = sim_error(kErrorDirectory);
    }
  });
  if (!read) return Unexpected(read.error());
  if (refused) return Unexpected(std::move(*refused));
  auto resolved = files_->resolve(path, false);
  if (!resolved) return Unexpected(resolved.error());
  return std::unique_ptr<OpenFolder>(
      std::make_unique<SimOpenFolder>(faults_, files_, std::string(path), std::move(*resolved)));
}

base::Result<std::string, WindowsError> SimFileSystem::resolved_path(std::string_view path) {
  if (auto fault = faults_->take("file_system.resolved_path", path)) return Unexpected(*fault);
  if (auto target = files_->stat_target(path); !target) return Unexpected(target.error());
  auto resolved = files_->resolve(path, true);
  if (!resolved) return Unexpected(resolved.error());
  // The prefix is added in whatever form the path was asked, unlike in in_form_asked.
  if (resolved->starts_with("\\\\")) return "\\\\?\\UNC\\" + resolved->substr(2);
  return "\\\\?\\" + *resolved;
}

base::Result<std::unique_ptr<WritableFile>, WindowsError> SimFileSystem::open_for_overwrite(
    std::string_view path) {
  if (auto fault = faults_->take("file_system.open_for_overwrite", path)) {
    return Unexpected(*fault);
  }
  // Read in place, as every check of an entry's kind here: a copy would take the file's bytes
  // too, hundreds of megabytes for a big file that was written.
  std::optional<WindowsError> refused;
  auto read = files_->read_entry(path, false, [&refused](const SimFileInfo& info) {
    // The order settles the error when several apply: link, then folder or read-only, then held
    // file. The tree makes its own checks at each write, so a file made read-only after the
    // opening refuses later ones.
    if (info.is_link()) {
      refused = sim_error(kErrorReparsePointEncountered);
    } else if (info.is_directory() || info.read_only()) {
      refused = sim_error(kErrorAccessDenied);
    } else if (info.locked) {
      refused = sim_error(kErrorSharingViolation);
    }
  });
  // The file must exist already; this call creates none.
  if (!read) return Unexpected(read.error());
  if (refused) return Unexpected(std::move(*refused));
  auto resolved = files_->resolve(path, false);
  if (!resolved) return Unexpected(resolved.error());
  return std::unique_ptr<WritableFile>(
      std::make_unique<SimWritableFile>(faults_, files_, std::string(path), *resolved));
}

base::Result<void, WindowsError> SimFileSystem::rename_no_replace(std::string_view from,
                                                                  std::string_view to) {
  if (auto fault = faults_->take("file_system.rename", from)) return Unexpected(*fault);
  // Only the source is a fault subject. An existing other entry at `to` is refused by the tree.
  return files_->rename(from, to);
}

base::Result<void, WindowsError> SimFileSystem::create_directory(std::string_view path) {
  if (auto fault = faults_->take("file_system.create_directory", path)) return Unexpected(*fault);
  // Makes one folder; the folder above must exist, or the tree answers that the path was not
  // found.
  return files_->create(path, SimFileInfo::folder());
}

base::Result<void, WindowsError> SimFileSystem::set_attributes(std::string_view path,
                                                               std::uint32_t attributes) {
  if (auto fault = faults_->take("file_system.set_attributes", path)) return Unexpected(*fault);
  return files_->set_attributes(path, attributes);
}

base::Result<void, WindowsError> SimFileSystem::remove_directory(std::string_view path) {
  if (auto fault = faults_->take("file_system.remove_directory", path)) return Unexpected(*fault);
  bool not_a_folder = false;
  auto read = files_->read_entry(path, false, [&not_a_folder](const SimFileInfo& info) {
    // A junction passes and is itself taken away, as the tree's remove does not follow the last
    // step. Files and symlinks get the directory error.
    not_a_folder = info.kind == SimFileKind::file || info.kind == SimFileKind::symlink;
  });
  if (!read) return Unexpected(read.error());
  if (not_a_folder) return Unexpected(sim_error(kErrorDirectory));
  return files_->remove(path);
}

}  // namespace pelmor::windows::sim
