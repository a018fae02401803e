#include "core/archive/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "core/archive/decoders.hpp"
#include "core/base/utf.hpp"

namespace pelmor::archive {
namespace {

constexpr std::uint32_t kZipEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZipCentralSignature = 0x02014b50;
constexpr std::uint32_t kZipLocalSignature = 0x04034b50;
constexpr std::size_t kZipEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZipCentralSize = 46;
constexpr std::size_t kZipLocalSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

std::uint16_t zip_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t zip_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t zip_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(zip_u32(p)) | (static_cast<std::uint64_t>(zip_u32(p + 4)) << 32);
}

base::Unexpected<std::string> zip_fail(std::string text) {
  return base::Unexpected(std::move(text));
}

// Whether [offset, offset + length) lies within [0, end).
bool zip_within(std::uint64_t offset, std::uint64_t length, std::uint64_t end) {
  return offset <= end && length <= end - offset;
}

// The ZIP64 values the entry's 32-bit fields defer to, read from its extra field.
base::Result<void, std::string> zip_apply_zip64(ZipEntry& entry, std::span<const std::uint8_t> extra,
                                                bool need_size, bool need_compressed,
                                                bool need_offset, bool need_disk,
                                                std::uint32_t& disk) {
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const std::uint16_t id = zip_u16(extra.data() + at);
    const std::uint16_t length = zip_u16(extra.data() + at + 2);
    at += 4;
    if (length > extra.size() - at) return zip_fail("Corrupt extra field of " + entry.name);
    if (id == kZip64ExtraId) {
      std::span<const std::uint8_t> field = extra.subspan(at, length);
      std::size_t pos = 0;
      auto take64 = [&](std::uint64_t& value) {
        if (field.size() - pos < 8) return false;
        value = zip_u64(field.data() + pos);
        pos += 8;
        return true;
      };
      if (need_size && !take64(entry.size)) break;
      if (need_compressed && !take64(entry.compressed_size)) break;
      if (need_offset && !take64(entry.local_header_offset)) break;
      if (need_disk) {
        if (field.size() - pos < 4) break;
        disk = zip_u32(field.data() + pos);
      }
      return {};
    }
    at += length;
  }
  return zip_fail("Missing ZIP64 values of " + entry.name);
}

struct ZipEnd {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t records_start = 0;  // the first byte of the end records: the directory ends there
};

base::Result<ZipEnd, std::string> zip_find_end(ByteSource& source) {
  const std::uint64_t size = source.size();
  if (size < kZipEndSize) return zip_fail("Not a ZIP archive: no end of central directory");
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecordSearch);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
  if (auto read = read_exact(source, size - tail_size, tail); !read) return zip_fail(read.error());
  std::size_t found = SIZE_MAX;
  for (std::size_t at = tail.size() - kZipEndSize + 1; at-- > 0;) {
    if (zip_u32(tail.data() + at) != kZipEndSignature) continue;
    const std::uint16_t comment = zip_u16(tail.data() + at + 20);
    if (comment <= tail.size() - at - kZipEndSize) {
      found = at;
      break;
    }
  }
  if (found == SIZE_MAX) return zip_fail("Not a ZIP archive: no end of central directory");
  const std::uint8_t* end = tail.data() + found;
  const std::uint64_t end_offset = size - tail_size + found;
  const std::uint16_t disk = zip_u16(end + 4);
  const std::uint16_t directory_disk = zip_u16(end + 6);
  const std::uint16_t disk_entries = zip_u16(end + 8);
  ZipEnd result;
  result.entries = zip_u16(end + 10);
  result.directory_size = zip_u32(end + 12);
  result.directory_offset = zip_u32(end + 16);
  result.records_start = end_offset;
  const bool zip64 = result.entries == 0xffff || result.directory_size == 0xffffffffu ||
                     result.directory_offset == 0xffffffffu || disk == 0xffff ||
                     directory_disk == 0xffff || disk_entries == 0xffff;
  if (!zip64) {
    if (disk != 0 || directory_disk != 0 || disk_entries != result.entries) {
      return zip_fail("Multi-disk ZIP archives are not supported");
    }
    return result;
  }
  if (end_offset < kZip64LocatorSize) return zip_fail("Missing ZIP64 end of central directory locator");
  std::uint8_t locator[kZip64LocatorSize];
  const std::uint64_t locator_offset = end_offset - kZip64LocatorSize;
  if (auto read = read_exact(source, locator_offset, locator); !read) return zip_fail(read.error());
  if (zip_u32(locator) != kZip64LocatorSignature) {
    return zip_fail("Missing ZIP64 end of central directory locator");
  }
  if (zip_u32(locator + 4) != 0 || zip_u32(locator + 16) > 1) {
    return zip_fail("Multi-disk ZIP archives are not supported");
  }
  const std::uint64_t record_offset = zip_u64(locator + 8);
  if (!zip_within(record_offset, kZip64EndSize, locator_offset)) {
    return zip_fail("ZIP64 end of central directory lies outside the archive");
  }
  std::uint8_t record[kZip64EndSize];
  if (auto read = read_exact(source, record_offset, record); !read) return zip_fail(read.error());
  if (zip_u32(record) != kZip64EndSignature) {
    return zip_fail("Corrupt ZIP64 end of central directory");
  }
  const std::uint32_t disk64 = disk == 0xffff ? zip_u32(record + 16) : disk;
  const std::uint32_t directory_disk64 = directory_disk == 0xffff ? zip_u32(record + 20) : directory_disk;
  const std::uint64_t disk_entries64 = disk_entries == 0xffff ? zip_u64(record + 24) : disk_entries;
  if (result.entries == 0xffff) result.entries = zip_u64(record + 32);
  if (result.directory_size == 0xffffffffu) result.directory_size = zip_u64(record + 40);
  if (result.directory_offset == 0xffffffffu) result.directory_offset = zip_u64(record + 48);
  if (disk64 != 0 || directory_disk64 != 0 || disk_entries64 != result.entries) {
    return zip_fail("Multi-disk ZIP archives are not supported");
  }
  result.records_start = record_offset;
  return result;
}

}  // namespace

bool ZipEntry::encrypted() const {
  return (flags & 0x0001) != 0 || (flags & 0x0040) != 0 || method == kMethodAes;
}

bool ZipEntry::readable() const {
  return !encrypted() && method_supported(method) && is_safe_entry_name(name);
}

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

base::Result<ZipArchive, std::string> ZipArchive::open(ByteSource& source) {
  auto end = zip_find_end(source);
  if (!end) return base::Unexpected(std::move(end.error()));
  if (end->entries > kMaxArchiveEntries) return zip_fail("ZIP archive has too many entries");
  if (end->directory_size > kMaxDirectoryBytes) return zip_fail("ZIP central directory is too large");
  if (!zip_within(end->directory_offset, end->directory_size, end->records_start)) {
    return zip_fail("ZIP central directory lies outside the archive");
  }
  std::vector<std::uint8_t> directory(static_cast<std::size_t>(end->directory_size));
  if (auto read = read_exact(source, end->directory_offset, directory); !read) {
    return zip_fail(read.error());
  }
  ZipArchive archive(source);
  archive.data_end_ = end->directory_offset;
  archive.entries_.reserve(static_cast<std::size_t>(end->entries));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    if (directory.size() - at < kZipCentralSize || zip_u32(directory.data() + at) != kZipCentralSignature) {
      return zip_fail("Corrupt ZIP central directory");
    }
    const std::uint8_t* header = directory.data() + at;
    const std::size_t name_length = zip_u16(header + 28);
    const std::size_t extra_length = zip_u16(header + 30);
    const std::size_t comment_length = zip_u16(header + 32);
    if (directory.size() - at - kZipCentralSize < name_length + extra_length + comment_length) {
      return zip_fail("Corrupt ZIP central directory");
    }
    ZipEntry entry;
    entry.flags = zip_u16(header + 8);
    entry.method = zip_u16(header + 10);
    entry.crc32 = zip_u32(header + 16);
    entry.compressed_size = zip_u32(header + 20);
    entry.size = zip_u32(header + 24);
    entry.local_header_offset = zip_u32(header + 42);
    std::uint32_t disk = zip_u16(header + 34);
    entry.name.assign(reinterpret_cast<const char*>(header + kZipCentralSize), name_length);
    const bool need_size = entry.size == 0xffffffffu;
    const bool need_compressed = entry.compressed_size == 0xffffffffu;
    const bool need_offset = entry.local_header_offset == 0xffffffffu;
    const bool need_disk = disk == 0xffff;
    if (need_size || need_compressed || need_offset || need_disk) {
      std::span<const std::uint8_t> extra(header + kZipCentralSize + name_length, extra_length);
      if (auto applied = zip_apply_zip64(entry, extra, need_size, need_compressed, need_offset,
                                         need_disk, disk);
          !applied) {
        return base::Unexpected(std::move(applied.error()));
      }
    }
    if (disk != 0) return zip_fail("Multi-disk ZIP archives are not supported");
    if (entry.local_header_offset >= archive.data_end_) {
      return zip_fail("ZIP entry " + entry.name + " lies outside the archive");
    }
    at += kZipCentralSize + name_length + extra_length + comment_length;
    archive.entries_.push_back(std::move(entry));
  }
  return archive;
}

const ZipEntry* ZipArchive::find(std::string_view name) const {
  for (const ZipEntry& entry : entries_) {
    if (entry.name == name) return entry.readable() ? &entry : nullptr;
  }
  return nullptr;
}

base::Result<std::string, std::string> ZipArchive::read(const ZipEntry& entry,
                                                        std::uint64_t cap) const {
  if (!entry.readable()) return zip_fail("ZIP entry " + entry.name + " cannot be read");
  if (entry.size > cap || entry.size > kMaxDecoderBytes) {
    return zip_fail("ZIP entry " + entry.name + " is larger than the read limit");
  }
  if (entry.compressed_size > kMaxDecoderBytes) {
    return zip_fail("ZIP entry " + entry.name + " is too large to decode");
  }
  std::uint8_t local[kZipLocalSize];
  if (!zip_within(entry.local_header_offset, kZipLocalSize, data_end_)) {
    return zip_fail("ZIP entry " + entry.name + " lies outside the archive");
  }
  if (auto read = read_exact(*source_, entry.local_header_offset, local); !read) {
    return zip_fail(read.error());
  }
  if (zip_u32(local) != kZipLocalSignature) {
    return zip_fail("Corrupt local header of ZIP entry " + entry.name);
  }
  const std::uint64_t name_length = zip_u16(local + 26);
  const std::uint64_t extra_length = zip_u16(local + 28);
  const std::uint64_t name_offset = entry.local_header_offset + kZipLocalSize;
  const std::uint64_t data_offset = name_offset + name_length + extra_length;
  if (!zip_within(name_offset, name_length + extra_length, data_end_) ||
      !zip_within(data_offset, entry.compressed_size, data_end_)) {
    return zip_fail("ZIP entry " + entry.name + " lies outside the archive");
  }
  if (name_length != entry.name.size()) {
    return zip_fail("Local name of ZIP entry " + entry.name + " differs from its directory name");
  }
  std::string local_name(static_cast<std::size_t>(name_length), '\0');
  if (auto read = read_exact(*source_, name_offset,
                             std::span(reinterpret_cast<std::uint8_t*>(local_name.data()),
                                       local_name.size()));
      !read) {
    return zip_fail(read.error());
  }
  if (local_name != entry.name) {
    return zip_fail("Local name of ZIP entry " + entry.name + " differs from its directory name");
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(entry.compressed_size));
  if (auto read = read_exact(*source_, data_offset, data); !read) return zip_fail(read.error());
  auto decoded = decode_entry_data(entry.method, data, static_cast<std::size_t>(entry.size));
  if (!decoded) return zip_fail("Failed to decode ZIP entry " + entry.name + ": " + decoded.error());
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < decoded->size()) {
    const std::size_t step = std::min<std::size_t>(decoded->size() - done, UINT_MAX / 2);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(decoded->data() + done), static_cast<uInt>(step));
    done += step;
  }
  if (static_cast<std::uint32_t>(crc) != entry.crc32) {
    return zip_fail("CRC-32 mismatch in ZIP entry " + entry.name);
  }
  return std::move(*decoded);
}

base::Result<std::string, std::string> ZipArchive::read_text(const ZipEntry& entry,
                                                             std::uint64_t cap) const {
  auto bytes = read(entry, cap);
  if (!bytes) return bytes;
  if (!base::is_valid_utf8(*bytes)) return zip_fail("ZIP entry " + entry.name + " is not valid UTF-8");
  return bytes;
}

}  // namespace pelmor::archive
