// PPMd entries (method 98): the header's parameters and their limits, streams with and without
// the end mark, and damaged streams, read through the ZIP reader.
#include "core/archive/ppmd.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/archive/decoders.hpp"
#include "core/archive/zip_reader.hpp"
#include "support/checkout_paths.hpp"
#include "support/expect_ok.hpp"
#include "support/text_bytes.hpp"
#include "support/zip_writer.hpp"

namespace pelmor::archive {
namespace {

using testing::ZipPpmdOptions;
using testing::ZipWriterEntry;

// Builds the same text on each run: a fixed seed drives a 32-bit generator whose wraparound is
// part of the sequence. Each step adds one of 5003 tokens and a separator, a line break where the
// low four bits are zero. The final resize cuts the last token to fit, and a size of 0 skips the
// loop and gives an empty string.
std::string ppmd_test_text(std::size_t size) {
  std::string text;
  std::uint32_t state = 777;
  while (text.size() < size) {
    state = state * 1664525 + 1013904223;
    text += "token" + std::to_string((state >> 12) % 5003) + ((state & 15) == 0 ? "\n" : ", ");
  }
  text.resize(size);
  return text;
}

// `data` written as one PPMd entry with `packed` as its bytes, and read back with a cap of 8 MiB.
base::Result<std::string, std::string> ppmd_test_read(const std::string& data,
                                                      const std::string& packed) {
  // `data` sets what the entry declares and `packed` is what it holds, so a caller can make the
  // two disagree, as the damaged-stream cases do.
  const std::string archive = testing::write_zip(
      {ZipWriterEntry{.name = "e", .data = data, .method = kMethodPpmd, .compressed = packed}});
  // `archive` is a named local so that the bytes the source points at stay alive until the read
  // returns.
  BufferSource source({reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()});
  auto zip = ZipArchive::open(source);
  // The prefix tells a failure at opening from a failure of the read, which matters to callers
  // that search the error for a reason.
  if (!zip) return base::Unexpected("open: " + zip.error());
  const ZipEntry* entry = zip->find("e");
  if (!entry) return base::Unexpected(std::string("absent"));
  return zip->read(*entry, 8u << 20);
}

// The order sits in bits 0 to 3, the memory in bits 4 to 11 and the restoration method in bits 12
// to 15. Order and memory are stored one below their meaning, so (7, 15, 1) packs to 0x10F7 and
// means order 8, 16 MiB, method 1. Nothing is masked: an order field above 15 would spill into the
// memory bits.
std::uint16_t ppmd_test_header(unsigned order_field, unsigned memory_field, unsigned restore) {
  return static_cast<std::uint16_t>(order_field | (memory_field << 4) | (restore << 12));
}

// One round trip. `size` is the length of the generated text, and options that a row leaves out
// keep the writer's defaults.
struct PpmdGoodCase {
  const char* what;
  std::size_t size;
  ZipPpmdOptions options;
};

TEST(ZipPpmd, ReadsEveryModelShapeBackToItsBytes) {
  const std::vector<PpmdGoodCase> cases = {
      {"smallest order", 20000, {.order = 2, .memory_mib = 1}},
      {"largest order", 20000, {.order = 16, .memory_mib = 4}},
      // A 1 MiB model fills up on 2 MiB of text: restarted, or cut off.
      {"full model restarted", 2u << 20, {.order = 8, .memory_mib = 1, .restore = 0}},
      {"full model cut off", 2u << 20, {.order = 8, .memory_mib = 1, .restore = 1}},
      {"no end mark", 30000, {.end_mark = false}},
      {"one byte", 1, {}},
      {"empty with end mark", 0, {}},
      {"empty without end mark", 0, {.end_mark = false}},
      {"largest model accepted", 5000, {.memory_mib = 128}},
  };
  for (const PpmdGoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = ppmd_test_text(c.size);
    auto read = ppmd_test_read(text, testing::zip_ppmd(text, c.options));
    ASSERT_OK(read);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of up to 2 MiB, as
    // EXPECT_EQ would.
    EXPECT_TRUE(*read == text);
  }
  // An empty entry may hold the header alone.
  auto header_only = ppmd_test_read("", testing::zip_ppmd("", {}).substr(0, 2));
  // The two bytes kept by `substr` are the whole header, so the reader has to accept an entry of
  // declared size 0 with no coded data behind it.
  ASSERT_OK(header_only);
  EXPECT_EQ(*header_only, "");
}

TEST(ZipPpmd, HeaderGivesOrderMemoryAndRestoration) {
  const std::uint16_t header = ppmd_test_header(7, 15, 1);
  // The header is stored low byte first: 0x10F7 becomes F7 10.
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(header),
                                static_cast<std::uint8_t>(header >> 8)};
  auto parameters = parse_ppmd_header(bytes);
  ASSERT_OK(parameters);
  EXPECT_EQ(parameters->order, 8u);
  EXPECT_EQ(parameters->memory_mib, 16u);
  EXPECT_EQ(parameters->restore, 1u);
}

// `data` fixes the declared size, `packed` is stored as it stands, and `reason` must occur
// somewhere in the error, so that a case refused on other grounds still fails the test.
struct PpmdBadCase {
  const char* what;
  std::string data;
  std::string packed;
  const char* reason;  // in the read's error
};

TEST(ZipPpmd, RefusesBadParametersAndDamagedStreams) {
  const std::string text = ppmd_test_text(40000);
  const std::string good = testing::zip_ppmd(text, {});
  // The stream is coded with order 6 and 16 MiB whatever `header` says. Only the two header bytes
  // vary between these cases, so a parameter refusal cannot come from the data behind them.
  const auto with_header = [&](std::uint16_t header) {
    return testing::zip_ppmd(text, {.order = 6, .memory_mib = 16, .header = header});
  };
  const char* const kSize = "does not match the declared size";
  std::vector<PpmdBadCase> cases;
  // Field 0 means order 1, one below the smallest order that the round trips above accept.
  cases.push_back({"order 1", text, with_header(ppmd_test_header(0, 15, 0)), "model order 1"});
  cases.push_back({"restoration method 2 (freeze)", text, with_header(ppmd_test_header(5, 15, 2)),
                   "restoration method 2"});
  cases.push_back({"restoration method 15", text, with_header(ppmd_test_header(5, 15, 15)),
                   "restoration method 15"});
  // Field 128 means 129 MiB, just past the 128 MiB model accepted above; 255 in the next case is
  // the most the field can hold.
  cases.push_back({"129 MiB model", text, with_header(ppmd_test_header(5, 128, 0)), "129 MiB"});
  cases.push_back({"256 MiB model", text, with_header(ppmd_test_header(5, 255, 0)), "256 MiB"});
  cases.push_back({"no header", text, "", "Missing PPMd header"});
  cases.push_back({"half a header", text, good.substr(0, 1), "Missing PPMd header"});
  cases.push_back({"header alone for data", text, good.substr(0, 2), "Truncated"});
  cases.push_back({"truncated stream", text, good.substr(0, good.size() / 2), "Truncated"});
  cases.push_back({"last byte missing", text, good.substr(0, good.size() - 1), "Truncated"});
  std::string flipped = good;
  // XOR with a non-zero value is certain to change the byte, and a third of the way in lies well
  // behind the header. The expected reason is only the entry's name, because the damage need not
  // show up in one particular check.
  flipped[flipped.size() / 3] ^= 0x5A;
  cases.push_back({"damaged byte", text, flipped, "ZIP entry e"});
  // Field 3 announces order 4, which is within the limits, so the header passes and the mismatch
  // with the order 6 stream has to be noticed while or after decoding.
  cases.push_back({"other order than the stream's", text, with_header(ppmd_test_header(3, 15, 0)),
                   "ZIP entry e"});
  // The end mark comes early: the stream holds fewer bytes than declared.
  cases.push_back({"shorter than declared", text + "tail", good, kSize});
  // More symbols than declared before the end mark.
  cases.push_back({"longer than declared", text.substr(0, 30000), good, kSize});
  // With 40000 symbols coded and 30000 declared, there is no end mark that could reveal the
  // surplus.
  cases.push_back({"longer than declared, no end mark", text.substr(0, 30000),
                   testing::zip_ppmd(text, {.end_mark = false}), kSize});
  for (const PpmdBadCase& c : cases) {
    auto read = ppmd_test_read(c.data, c.packed);
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << c.what << ": " << read.error();
  }
  // The control: the unaltered stream reads, so the refusals above come from what each case
  // changed.
  EXPECT_OK(ppmd_test_read(text, good));
}

// Made by Debian's 7zip tool with a 16 MiB model: ppmd_model16.sh beside this file.
TEST(ZipPpmd, ReadsTheSixteenMebibyteModelOf7zip) {
  const std::string path = pelmor::checkout::source_path("tests/core/archive/ppmd_model16.zip");
  const std::optional<std::string> file = base::testing_support::read_file_bytes(path);
  ASSERT_TRUE(file.has_value()) << path;
  const std::string& bytes = *file;
  BufferSource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  auto zip = ZipArchive::open(source);
  ASSERT_OK(zip);
  const ZipEntry* entry = zip->find("model16.txt");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->method, kMethodPpmd);
  // The PPMd header follows the local header's name and extra field.
  const std::size_t local = static_cast<std::size_t>(entry->local_header_offset);
  // Keeps the length fields at offsets 26 and 28 of the fixed 30-byte local header inside the file
  // before `u16` reads them unchecked.
  ASSERT_LT(local + 30, bytes.size());
  // Reads two bytes, low byte first. Each goes through uint8_t because a plain char may be signed,
  // and a byte above 0x7F would then set all the upper bits.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
  };
  const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
  // Leaves room for both header bytes, at `data` and `data + 1`.
  ASSERT_LT(data + 2, bytes.size());
  auto parameters =
      parse_ppmd_header({reinterpret_cast<const std::uint8_t*>(bytes.data()) + data, 2});
  ASSERT_OK(parameters);
  EXPECT_EQ(parameters->memory_mib, 16u);
  EXPECT_EQ(parameters->order, 8u);

  // The line is 36 bytes long, so 29127 whole lines make 1048572 bytes and the resize leaves 4
  // bytes of the next one. The text has to match the archived file to the byte.
  const std::string line = "{\"pelmor\":\"sixteen mebibyte model\"}\n";
  std::string expected;
  while (expected.size() < (1u << 20)) expected += line;
  expected.resize(1u << 20);
  auto read = zip->read(*entry, 2u << 20);
  ASSERT_OK(read);
  EXPECT_TRUE(*read == expected);
  // Held to a smaller cap, it is refused.
  EXPECT_FALSE(zip->read(*entry, (1u << 20) - 1));
}

}  // namespace
}  // namespace pelmor::archive
