#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/byte_source.hpp"
#include "core/base/result.hpp"

// A reader of ZIP archives that trusts no byte of them. Opening reads the central directory
// once; an entry is found by its exact name and read into memory whole, decoded and checked
// against its declared size and CRC-32. Nothing is written anywhere.
//
// What opening refuses: an end record that is not within the last 65,557 bytes, archives that
// span disks, a directory or ZIP64 record outside the file or overlapping what follows it, more
// than 100,000 entries or 32 MiB of directory. ZIP64 values are taken only where the 32-bit field
// holds its all-ones mark, and only from inside the entry's extra field.
//
// What is never found: encrypted entries (flag bit 0 or 6, method 99), entries of a method the
// reader does not decode, and names holding "..", a root, a drive, '\' or NUL. Of two entries
// with one name the first is the one found.
namespace pelmor::archive {

inline constexpr std::uint64_t kEndRecordSearch = 65557;
inline constexpr std::size_t kMaxArchiveEntries = 100000;
inline constexpr std::uint64_t kMaxDirectoryBytes = 32u * 1024 * 1024;
// The most a decoder is given to read, and the most it may make.
inline constexpr std::uint64_t kMaxDecoderBytes = 128u * 1024 * 1024;

struct ZipEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;

  bool encrypted() const;
  // Not encrypted, of a supported method, with a safe name.
  bool readable() const;
};

// Whether a stored name may be looked up: no "..", root, drive, '\' or NUL.
bool is_safe_entry_name(std::string_view name);

class ZipArchive {
 public:
  // Reads the directory of the archive in `source`, which must outlive the archive.
  static base::Result<ZipArchive, std::string> open(ByteSource& source);

  // Every directory entry, in directory order.
  std::span<const ZipEntry> entries() const { return entries_; }

  // The first entry called exactly `name`, when it can be read; nothing otherwise.
  const ZipEntry* find(std::string_view name) const;

  // The entry's bytes. Fails when the entry is larger than `cap` (declared or decoded), when its
  // local header is broken or its name differs from the directory's, on a decoding error, and
  // when the decoded bytes differ from the declared size or CRC-32.
  base::Result<std::string, std::string> read(const ZipEntry& entry, std::uint64_t cap) const;
  // The same, and the bytes must be valid UTF-8.
  base::Result<std::string, std::string> read_text(const ZipEntry& entry, std::uint64_t cap) const;

 private:
  explicit ZipArchive(ByteSource& source) : source_(&source) {}

  ByteSource* source_;
  std::uint64_t data_end_ = 0;  // where the directory begins: entry data lies before it
  std::vector<ZipEntry> entries_;
};

}  // namespace pelmor::archive
