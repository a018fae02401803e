#pragma once
// Archives made by the tests: ZIP files over the real compressors (zlib, libzstd, libbz2,
// liblzma, the PPMd coder), with the records hostile archives need: ZIP64 fields, data descriptors, encryption
// flags, names and sizes that disagree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::testing {

struct ZipWriterEntry {
  std::string name{};
  std::string data{};
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  // Written as the entry's compressed bytes instead of compressing `data`.
  std::optional<std::string> compressed{};
  // Put in the directory instead of the true values.
  std::optional<std::uint32_t> crc32{};
  std::optional<std::uint64_t> size{};
  std::optional<std::uint64_t> compressed_size{};
  std::optional<std::string> local_name{};
  // Sizes and offset as ZIP64 values in the extra field (all-ones in the 32-bit fields).
  bool zip64 = false;
  // Sizes and CRC after the data (flag bit 3), zeros in the local header.
  bool data_descriptor = false;
};

struct ZipWriterOptions {
  bool zip64_end = false;  // ZIP64 end record and locator, all-ones in the classic end record
  std::uint16_t disk = 0;
  std::optional<std::uint64_t> declared_entries{};
  std::optional<std::uint64_t> directory_offset{};
  std::string comment;
  std::string trailing;  // bytes after the end record
};

// ZIP's PPMd (method 98): the model's parameters and whether the end mark follows the data.
struct ZipPpmdOptions {
  unsigned order = 6;
  unsigned memory_mib = 16;
  unsigned restore = 0;
  bool end_mark = true;
  // Written instead of the header the parameters make (the stream still uses them).
  std::optional<std::uint16_t> header{};
};

std::uint32_t zip_crc32(std::string_view data);
// `data` compressed as ZIP method `method` stores it (0, 8, 9 as Huffman-only deflate, 12, 14,
// 93, 95, 98 with the default PPMd options).
std::string zip_compress(std::uint16_t method, std::string_view data);
std::string zip_ppmd(std::string_view data, const ZipPpmdOptions& options);
std::string write_zip(const std::vector<ZipWriterEntry>& entries,
                      const ZipWriterOptions& options = {});

// A deflate64 stream of one fixed-code block: `literals`, then one match of `length` bytes
// `distance` back (length code 285 with 16 extra bits, or a distance code of 30 or 31).
std::string deflate64_fixed_block(std::string_view literals, std::uint32_t length,
                                  std::uint32_t distance);

}  // namespace pelmor::testing
