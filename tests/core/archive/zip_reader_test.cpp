// The ZIP reader over archives of every method the tests' writer makes, and over hostile ones:
// each rule of what the reader refuses, and bombs held to the declared size and the caller's cap.
#include "core/archive/zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/decoders.hpp"
#include "core/archive/inflate.hpp"
#include "support/checkout_paths.hpp"
#include "support/expect_ok.hpp"
#include "support/text_bytes.hpp"
#include "support/zip_writer.hpp"

namespace pelmor::archive {
namespace {

using testing::write_zip;
using testing::ZipWriterEntry;
using testing::ZipWriterOptions;

// In order: stored, deflate, deflate64, bzip2, lzma, zstd, xz and PPMd. A method added here joins
// both the round trip and the bomb test, and the test writer must be able to pack it.
constexpr std::uint16_t kAllMethods[] = {0, 8, 9, 12, 14, 93, 95, 98};

// A view, not a copy: the string must outlive the span and whatever reads through it, so callers
// pass named strings.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Gives the same text on each run from a fixed seed. Only 97 different words occur, so the text
// compresses well, and the resize cuts the last word to reach the exact size.
std::string sample_text(std::size_t size) {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += "word" + std::to_string((state >> 16) % 97) + (state % 7 == 0 ? "\n" : " ");
  }
  text.resize(size);
  return text;
}

// Opens `archive` and reads `name` with `cap`.
base::Result<std::string, std::string> read_entry(const std::string& archive, std::string_view name,
                                                  std::uint64_t cap = 1 << 20) {
  BufferSource source(bytes_of(archive));
  auto zip = ZipArchive::open(source);
  if (!zip) return base::Unexpected("open: " + zip.error());
  // A null pointer covers both a name that is not in the archive and one that `find` withholds. It
  // is turned into an error here, as the caller has no other way to see it.
  const ZipEntry* entry = zip->find(name);
  if (!entry) return base::Unexpected(std::string("absent"));
  return zip->read(*entry, cap);
}

TEST(ZipReader, ReadsEveryMethodBackToItsBytes) {
  // 70000 bytes is more than deflate's 32 KiB window and more than a 16-bit length can count, so
  // decoders have to carry on past both.
  const std::string text = sample_text(70000);
  for (std::uint16_t method : kAllMethods) {
    SCOPED_TRACE(method);
    const std::string archive =
        write_zip({{.name = "dir/data.txt", .data = text, .method = method}});
    auto read = read_entry(archive, "dir/data.txt");
    ASSERT_OK(read);
    EXPECT_EQ(*read, text);
  }
}

// Puts three special forms into one archive: an entry with no bytes, sizes held in a ZIP64 field,
// and sizes written behind the data. The archive also ends with ZIP64 end records, so the
// directory is found through those.
TEST(ZipReader, ReadsEmptyEntriesZip64RecordsAndDataDescriptors) {
  const std::string text = sample_text(5000);
  ZipWriterOptions zip64_end;
  zip64_end.zip64_end = true;
  const std::string archive =
      write_zip({{.name = "empty", .data = "", .method = 0},
                 {.name = "big.txt", .data = text, .method = 8, .zip64 = true},
                 {.name = "after.txt", .data = text, .method = 93, .data_descriptor = true}},
                zip64_end);
  for (std::string_view name : {"empty", "big.txt", "after.txt"}) {
    auto read = read_entry(archive, name);
    ASSERT_OK(read);
    EXPECT_EQ(*read, name == "empty" ? "" : text) << name;
  }
}

// Deflate64 differs from deflate in its 64 KiB window and in matches of up to 65538 bytes. Both
// distances lie beyond 32768, and 50000 equals the number of literals, so that match starts at the
// very first byte.
TEST(ZipReader, Deflate64ReachesPastThirtyTwoKilobytesAndCopiesLongMatches) {
  const std::string literals = sample_text(50000);
  for (std::uint32_t distance : {40000u, 50000u}) {
    const std::uint32_t length = 65538;
    std::string expected = literals;
    // The match is longer than its distance, so after `distance` bytes it copies what it has
    // itself just produced. Growing the string one byte at a time gives this overlap; copying a
    // block of the old text would run out of source.
    for (std::uint32_t i = 0; i < length; ++i)
      expected.push_back(expected[expected.size() - distance]);
    ZipWriterEntry entry{.name = "d64", .data = expected, .method = 9};
    // The hand-made stream replaces the writer's own packing, while `data` still supplies what the
    // entry declares.
    entry.compressed = testing::deflate64_fixed_block(literals, length, distance);
    auto read = read_entry(write_zip({entry}), "d64", 1 << 22);
    ASSERT_OK(read);
    EXPECT_EQ(*read, expected) << distance;
    // The same stream is not plain deflate.
    entry.method = 8;
    EXPECT_FALSE(read_entry(write_zip({entry}), "d64", 1 << 22)) << distance;
  }
}

TEST(ZipReader, TextMustBeUtf8) {
  // C3 A9 is a complete two-byte sequence, while FF can never occur in UTF-8. `read_text` must
  // accept the first entry and refuse the second.
  const std::string archive =
      write_zip({{.name = "a", .data = "ok \xC3\xA9"}, {.name = "b", .data = "\xFF\xFE"}});
  BufferSource source(bytes_of(archive));
  auto zip = ZipArchive::open(source);
  ASSERT_OK(zip);
  EXPECT_OK(zip->read_text(*zip->find("a"), 100));
  EXPECT_FALSE(zip->read_text(*zip->find("b"), 100));
}

TEST(ZipReader, FindsOnlySafeReadableNamesAndTheFirstOfTwo) {
  // After the two equal names come paths that climb out, absolute and drive paths, a backslash and
  // an embedded NUL, then entries flagged as encrypted and methods that the reader does not
  // decode. The NUL name is given with its length, since a plain literal would end at the NUL.
  const std::string archive = write_zip({
      {.name = "same", .data = "first"},
      {.name = "same", .data = "second"},
      {.name = "../evil", .data = "x"},
      {.name = "a/../../evil", .data = "x"},
      {.name = "/root", .data = "x"},
      {.name = "C:drive", .data = "x"},
      {.name = "back\\slash", .data = "x"},
      {.name = std::string("nul\0byte", 8), .data = "x"},
      {.name = "locked", .data = "x", .flags = 0x0001},
      {.name = "strong", .data = "x", .flags = 0x0040},
      {.name = "aes", .data = "x", .method = 99, .compressed = "x"},
      {.name = "wavpack", .data = "x", .method = 97, .compressed = "x"},
      {.name = "implode", .data = "x", .method = 6, .compressed = "x"},
  });
  BufferSource source(bytes_of(archive));
  auto zip = ZipArchive::open(source);
  ASSERT_OK(zip);
  // All 13 records are listed, refused ones included: opening succeeds and it is `find` that holds
  // them back. Code that walks `entries()` therefore sees names that `find` would not give out.
  EXPECT_EQ(zip->entries().size(), 13u);
  auto same = zip->read(*zip->find("same"), 100);
  ASSERT_OK(same);
  EXPECT_EQ(*same, "first");
  // Two more names check plain absence: one that was never written, and "SAME", which shows that
  // names are matched with regard to case.
  for (std::string_view name :
       {std::string_view("../evil"), std::string_view("a/../../evil"), std::string_view("/root"),
        std::string_view("C:drive"), std::string_view("back\\slash"),
        std::string_view("nul\0byte", 8), std::string_view("locked"), std::string_view("strong"),
        std::string_view("aes"), std::string_view("wavpack"), std::string_view("implode"),
        std::string_view("missing"), std::string_view("SAME")}) {
    EXPECT_EQ(zip->find(name), nullptr) << name;
  }
}

// One archive that must fail to open, with the label printed when it opens after all.
struct HostileOpen {
  const char* what;
  std::string archive;
};

TEST(ZipReader, RefusesHostileArchivesAtOpening) {
  const std::vector<ZipWriterEntry> one = {{.name = "a", .data = "hello"}};
  const std::string good = write_zip(one);
  std::vector<HostileOpen> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"not a zip", std::string(1000, 'x')});
  // An end record is 22 bytes plus a comment of at most 65535, so it starts no more than 65557
  // bytes before the end of the file. 70000 trailing bytes put it out of reach.
  cases.push_back({"end record too far from the end", good + std::string(70000, '\0')});
  ZipWriterOptions disk;
  disk.disk = 1;
  cases.push_back({"second disk", write_zip(one, disk)});
  ZipWriterOptions distant;
  // An offset of 1 GiB in an archive of a few hundred bytes at most, so the directory cannot be
  // there.
  distant.directory_offset = 1u << 30;
  cases.push_back({"directory outside the file", write_zip(one, distant)});
  ZipWriterOptions many;
  // The ordinary end record counts entries in 16 bits, at most 65535, so this number needs the
  // ZIP64 end record switched on in the next line.
  many.declared_entries = 100001;
  many.zip64_end = true;
  cases.push_back({"too many entries", write_zip(one, many)});
  ZipWriterOptions more;
  // The directory holds a single record, so reading a second one has to run out of directory.
  more.declared_entries = 2;
  cases.push_back({"fewer records than declared", write_zip(one, more)});
  std::string truncated = good;
  // Takes 20 bytes out of the local header, which moves everything behind it forward. The end
  // record still gives the old directory offset, so the stated directory now reaches 20 bytes into
  // the end record.
  truncated.erase(10, 20);
  cases.push_back({"directory overlaps the end record", truncated});
  ZipWriterEntry no_extra{.name = "a", .data = "hello", .zip64 = true};
  std::string stripped = write_zip({no_extra});
  // The directory's ZIP64 field says 24 bytes; make it claim an unknown id instead.
  const std::size_t central = stripped.find("PK\x01\x02");
  const std::size_t extra_at = central + 46 + 1;
  // The ZIP64 id is 0x0001, stored low byte first, so this makes it 0x0009. The field stays well
  // formed, but the record now refers to 64-bit values that are nowhere to be found.
  stripped[extra_at] = 0x09;
  cases.push_back({"ZIP64 value missing from the extra field", stripped});
  std::string overrun = write_zip({no_extra});
  // Two bytes further on is the low byte of the field's length. Raised from 24 to 64, it claims
  // more than the record's extra data holds.
  overrun[overrun.find("PK\x01\x02") + 46 + 1 + 2] = 0x40;
  cases.push_back({"extra field overruns the record", overrun});
  for (const HostileOpen& c : cases) {
    BufferSource source(bytes_of(c.archive));
    EXPECT_FALSE(ZipArchive::open(source)) << c.what;
  }
  // The control: the archive from which several cases were made opens when left alone.
  BufferSource fine(bytes_of(good));
  EXPECT_OK(ZipArchive::open(fine));
}

TEST(ZipReader, FindsTheEndRecordBehindALongComment) {
  ZipWriterOptions options;
  // 65535 is the longest comment that the 16-bit length field can state, which puts the end record
  // as far from the end of the file as the format allows.
  options.comment = std::string(65535, 'c');
  EXPECT_OK(read_entry(write_zip({{.name = "a", .data = "hello"}}, options), "a"));
}

// An entry that opens but must not read. `cap` only matters to the case that lowers it; the
// default of 1 MiB leaves ample room for the 4000-byte text.
struct HostileRead {
  const char* what;
  ZipWriterEntry entry;
  std::uint64_t cap = 1 << 20;
};

// In these cases the writer is told to state one value that does not fit the real 4000 bytes, so
// the archive opens and the contradiction has to be caught on reading. Sizes are tried one byte
// off in both directions, 3999 and 4001.
TEST(ZipReader, RefusesEntriesThatDisagreeWithTheirRecords) {
  const std::string text = sample_text(4000);
  std::vector<HostileRead> cases;
  cases.push_back({"local name differs", {.name = "a", .data = text, .local_name = "b"}});
  cases.push_back({"CRC-32 differs", {.name = "a", .data = text, .crc32 = 1234}});
  cases.push_back({"declared size too small", {.name = "a", .data = text, .size = 3999}});
  cases.push_back({"declared size too large", {.name = "a", .data = text, .size = 4001}});
  cases.push_back({"stored size differs", {.name = "a", .data = text, .method = 0, .size = 10}});
  cases.push_back({"compressed size runs into the directory",
                   {.name = "a", .data = text, .compressed_size = 1u << 20}});
  // Nothing is wrong with this archive; the caller's cap is one byte below the declared size, so
  // the limit alone must refuse it.
  cases.push_back({"over the cap", {.name = "a", .data = text}, 3999});
  // The first 100 bytes of a sound deflate stream, with the declared size still that of the full
  // text.
  cases.push_back(
      {"truncated stream",
       {.name = "a", .data = text, .compressed = testing::zip_compress(8, text).substr(0, 100)}});
  for (const HostileRead& c : cases) {
    EXPECT_FALSE(read_entry(write_zip({c.entry}), "a", c.cap)) << c.what;
  }
}

TEST(ZipReader, BombsOfEveryMethodStopAtTheDeclaredSize) {
  const std::string zeros(16u << 20, '\0');
  for (std::uint16_t method : kAllMethods) {
    SCOPED_TRACE(method);
    // Packed once per method and used for all three entries below, which differ only in what they
    // declare and in the cap.
    const std::string packed = testing::zip_compress(method, zeros);
    // Declared small: decoding stops one byte past it.
    ZipWriterEntry small{
        .name = "bomb", .data = zeros, .method = method, .compressed = packed, .size = 1000};
    auto read = read_entry(write_zip({small}), "bomb");
    ASSERT_FALSE(read);
    // Declared as it is, but over the caller's cap: refused before decoding.
    ZipWriterEntry honest{.name = "bomb", .data = zeros, .method = method, .compressed = packed};
    // The declared 16 MiB are truthful but four times what the caller allows.
    EXPECT_FALSE(read_entry(write_zip({honest}), "bomb", 4u << 20));
    // Over the decoders' own limit whatever the caller allows.
    ZipWriterEntry huge = honest;
    huge.size = kMaxDecoderBytes + 1;
    // Keeps the 64-bit size fields in use, so that the declared size does not depend on fitting
    // the ordinary 32-bit field.
    huge.zip64 = true;
    // The largest possible cap takes the caller's limit out of play.
    EXPECT_FALSE(read_entry(write_zip({huge}), "bomb", ~std::uint64_t{0}));
  }
}

TEST(ZipReader, ReadsThroughASourceThatReturnsShortReads) {
  // Hands out at most 7 bytes per call, fewer than any header of the format needs, so the reader
  // has to repeat its reads and add up the counts. One that took a single call for a full buffer
  // would parse bytes that were never filled.
  class Trickle final : public ByteSource {
   public:
    explicit Trickle(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    base::Result<std::size_t, std::string> read_at(std::uint64_t offset,
                                                   std::span<std::uint8_t> buffer) override {
      // Comes first because the subtraction below is unsigned: an offset past the end would wrap
      // to a huge count. Returning 0 reports the end of the data, not an error.
      if (offset >= bytes_.size() || buffer.empty()) return std::size_t{0};
      // The smallest of three limits. With 10 bytes in all, a 16-byte buffer at offset 8 gets
      // min(16, 7, 2) = 2 bytes.
      const std::size_t count = std::min<std::size_t>({buffer.size(), 7, bytes_.size() - offset});
      std::memcpy(buffer.data(), bytes_.data() + offset, count);
      return count;
    }

   private:
    std::string bytes_;
  };
  const std::string text = sample_text(3000);
  // The source takes over the temporary archive string, so the bytes live as long as the source
  // does.
  Trickle source(write_zip({{.name = "t", .data = text, .method = 95}}));
  auto zip = ZipArchive::open(source);
  ASSERT_OK(zip);
  auto read = zip->read(*zip->find("t"), 1 << 20);
  ASSERT_OK(read);
  EXPECT_EQ(*read, text);
}

}  // namespace
}  // namespace pelmor::archive

namespace pelmor::archive {
namespace {

// The text of deflate64_far.zip's one entry, as deflate64_far.sh draws it: letters a and b from
// xorshift32, laid out A B A C B so that the copies reach 34,000 and 50,000 bytes back.
std::string far_text() {
  // The seed, the shifts and the 32-bit type together fix the sequence. Left shifts must drop
  // their high bits, and a wider type would draw other letters than those in the archive.
  std::uint32_t x = 2463534242u;
  std::string drawn;
  drawn.reserve(50000);
  for (int i = 0; i < 50000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    drawn.push_back(((x >> 16) & 1) != 0 ? 'b' : 'a');
  }
  // A is 20000 letters, B 14000 and C the remaining 16000. In A B A C B the second A starts at
  // 34000 and repeats offset 0; the second B starts at 70000 and repeats offset 20000, which is
  // 50000 back. The whole text is 84000 bytes.
  const std::string a = drawn.substr(0, 20000);
  const std::string b = drawn.substr(20000, 14000);
  const std::string c = drawn.substr(34000);
  return a + b + a + c + b;
}

// Gives the file's bytes, or nothing where it could not be read; callers check for that first, so
// a missing file shows up as such and not as a broken archive.
std::optional<std::string> checkout_file(std::string_view relative) {
  return base::testing_support::read_file_bytes(pelmor::checkout::source_path(relative));
}

// The fuzz seeds come from outside writers (Python's zipfile, including its ZIP64 records, the
// zstd and xz tools, and 7zz for PPMd): fuzz/core/archive/make_seeds.py. Deflate64 is 7zz's own,
// whose stream reaches further back than plain deflate can: deflate64_far.sh beside this file.
TEST(ZipReader, ReadsArchivesOfOutsideWriters) {
  // The one text that all the seed archives hold, compared byte for byte, so it has to change
  // together with the seeds.
  const std::string manifest =
      R"({"name":"__MSG_extName__","version":"1.0","icons":{"48":"icon.png"}})";
  // `name` and `entry` are views and point at literals; `file` and `expected` are built at run
  // time and so own their text.
  struct Row {
    std::string_view name;
    std::string file;
    std::string_view entry;
    std::string expected;
    std::uint16_t method;
  };
  std::vector<Row> rows;
  for (auto [seed, method] : {std::pair<std::string_view, std::uint16_t>{"stored", 0},
                              {"deflate", 8},
                              {"bzip2", 12},
                              {"lzma", 14},
                              {"zip64", 8},
                              {"zstd", 93},
                              {"xz", 95},
                              {"ppmd", 98}}) {
    rows.push_back({seed, "fuzz/corpus/zip_reader_fuzz/" + std::string(seed) + ".zip",
                    "manifest.json", manifest, method});
  }
  rows.push_back({"deflate64", "tests/core/archive/deflate64_far.zip", "far.txt", far_text(), 9});
  for (const Row& row : rows) {
    // Declared before the source and the archive, so that it is destroyed after both of them.
    const std::optional<std::string> file = checkout_file(row.file);
    ASSERT_TRUE(file.has_value()) << row.file;
    BufferSource source(bytes_of(*file));
    auto zip = ZipArchive::open(source);
    ASSERT_OK(zip) << row.name;
    const ZipEntry* entry = zip->find(row.entry);
    ASSERT_NE(entry, nullptr) << row.name;
    // Pins the method, so that an archive regenerated with another one does not pass unnoticed and
    // leave a decoder untested.
    EXPECT_EQ(entry->method, row.method) << row.name;
    auto text = zip->read_text(*entry, 1 << 20);
    ASSERT_OK(text) << row.name;
    EXPECT_TRUE(*text == row.expected) << row.name;
  }
}

// 7zz's Deflate64 stream copies from 34,000 and 50,000 bytes back, which only the distance codes
// 30 and 31 of deflate64 reach: read as plain deflate the same stream is refused.
TEST(ZipReader, SevenZipsDeflate64UsesTheDistancesPlainDeflateLacks) {
  const std::optional<std::string> file = checkout_file("tests/core/archive/deflate64_far.zip");
  ASSERT_TRUE(file.has_value());
  const std::string& bytes = *file;
  // Low byte first, through uint8_t so that bytes above 0x7F are not sign-extended. It checks no
  // bounds; the assertions around its uses do.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
  };
  BufferSource source(bytes_of(bytes));
  auto zip = ZipArchive::open(source);
  ASSERT_OK(zip);
  const ZipEntry* entry = zip->find("far.txt");
  ASSERT_NE(entry, nullptr);
  const std::size_t local = static_cast<std::size_t>(entry->local_header_offset);
  ASSERT_LT(local + 30, bytes.size());
  EXPECT_EQ(u16(local + 8), 9u) << "the local header's method";
  const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
  // `subspan` past the end of a span is undefined behaviour, so the range is proved first.
  ASSERT_LE(data + entry->compressed_size, bytes.size());
  const auto stream = bytes_of(bytes).subspan(data, static_cast<std::size_t>(entry->compressed_size));
  // Goes to the decoder directly, past the reader, so that the same bytes can be tried in both
  // modes. Success here shows that the refusal in plain mode comes from the mode and not from a
  // bad slice.
  auto wide = inflate_raw(stream, 1 << 20, InflateMode::deflate64);
  ASSERT_OK(wide);
  EXPECT_TRUE(*wide == far_text());
  EXPECT_FALSE(inflate_raw(stream, 1 << 20, InflateMode::deflate));
  // The reader holds it to the caller's cap like any other entry.
  EXPECT_FALSE(zip->read(*entry, far_text().size() - 1));
}

}  // namespace
}  // namespace pelmor::archive
