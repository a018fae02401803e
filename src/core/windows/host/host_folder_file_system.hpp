#pragma once

#include <filesystem>
#include <memory>

#include "core/windows/file_system.hpp"

namespace pelmor::windows::host {

// A file system over a real folder of the host build, reached as a drive letter: with the root
// /tmp/tree as X:, "X:\a\b" is /tmp/tree/a/b. It lets the scanner's benchmark walk a large tree
// on disk. Listings come in the folder's own order (readdir) with one lstat per entry; names
// compare as the host's file system compares them; there are no short names (both forms are the
// long one). A symbolic link is a reparse point with the symbolic-link tag, a folder when it
// points to one. A plain delete refuses an entry its owner may not write (5), as Windows refuses a
// read-only one. Paths on other drives are 3.
std::unique_ptr<FileSystem> make_host_folder_file_system(std::filesystem::path root, char drive);

}  // namespace pelmor::windows::host
