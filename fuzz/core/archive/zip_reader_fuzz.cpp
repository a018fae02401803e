// Any bytes as an archive in a buffer of their size: every entry and the add-on reader's names
// are looked up and read. A read entry has its declared size and CRC-32 and never more than its
// cap; ASan sees that nothing outside the buffer is read. The same bytes as a raw deflate stream
// must inflate alike through zlib and the inflater of our own.
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/archive/inflate.hpp"
#include "core/archive/zip_reader.hpp"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

constexpr std::uint64_t kFuzzCap = 1u << 20;

constexpr std::array<std::string_view, 17> kFuzzNames = {
    "manifest.json",          "install.rdf",           "_locales/en/messages.json",
    "_locales/en-US/messages.json", "_locales/en_US/messages.json", "locales/en-US.json",
    "locales/en-US/messages.json",  "locale/en-US/global.dtd",      "icon.png",
    "icon64.png",             "icon48.png",            "icon32.png",
    "icons/icon.png",         "skin/icon.png",         "skin/icon64.png",
    "chrome/locale/en-US.dtd", "locale/en-US.dtd"};

void fuzz_read(const pelmor::archive::ZipArchive& zip, const pelmor::archive::ZipEntry& entry) {
  auto read = zip.read(entry, kFuzzCap);
  if (!read) return;
  check(read->size() == entry.size);
  check(read->size() <= kFuzzCap);
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(read->data()),
                          static_cast<uInt>(read->size()));
  check(static_cast<std::uint32_t>(crc) == entry.crc32);
}

// zlib's raw inflate of at most `limit` bytes: the output, or nothing when the stream does not
// end within the input and the limit.
std::optional<std::string> fuzz_zlib(const std::uint8_t* data, std::size_t size, std::size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) std::abort();
  std::string out(limit + 1, '\0');
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || produced > limit) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelmor::archive::BufferSource source({data, size});
  if (auto zip = pelmor::archive::ZipArchive::open(source)) {
    for (const pelmor::archive::ZipEntry& entry : zip->entries()) {
      if (const pelmor::archive::ZipEntry* found = zip->find(entry.name)) fuzz_read(*zip, *found);
    }
    for (std::string_view name : kFuzzNames) {
      if (const pelmor::archive::ZipEntry* found = zip->find(name)) {
        check(found->name == name);
        fuzz_read(*zip, *found);
      }
    }
  }
  constexpr std::size_t kLimit = 1u << 16;
  auto own = pelmor::archive::inflate_raw({data, size}, kLimit, pelmor::archive::InflateMode::deflate);
  auto reference = fuzz_zlib(data, size, kLimit);
  check(own.has_value() == reference.has_value());
  if (own) check(*own == *reference);
  (void)pelmor::archive::inflate_raw({data, size}, kLimit, pelmor::archive::InflateMode::deflate64);
  return 0;
}
