// The inflater of our own against zlib on plain deflate streams, and its deflate64 rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "core/archive/inflate.hpp"
#include "support/expect_ok.hpp"
#include "support/zip_writer.hpp"

namespace pelmor::archive {
namespace {

std::span<const std::uint8_t> inflate_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Inflate, AgreesWithZlibOnItsOwnStreams) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 1000) + (i % 13 ? "," : "\n");
  text += std::string(1000, 'z');
  for (std::uint16_t method : {std::uint16_t{8}, std::uint16_t{0}}) {
    const std::string packed = testing::zip_compress(method == 0 ? 8 : 8, text);
    auto own = inflate_raw(inflate_bytes(packed), text.size(), InflateMode::deflate);
    ASSERT_OK(own);
    EXPECT_EQ(*own, text);
    // Over the limit by one byte: refused.
    EXPECT_FALSE(inflate_raw(inflate_bytes(packed), text.size() - 1, InflateMode::deflate));
  }
}

TEST(Inflate, RefusesMalformedStreams) {
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      {"empty", ""},
      {"reserved block type", std::string("\x07", 1)},
      {"stored lengths that disagree", std::string("\x01\x05\x00\x05\x00hello", 10)},
      {"stored block cut short", std::string("\x01\x05\x00\xfa\xffhel", 8)},
      {"distance before the start", testing::deflate64_fixed_block("ab", 10, 40000)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(inflate_raw(inflate_bytes(c.stream), 1 << 20, InflateMode::deflate64)) << c.what;
  }
  // Length code 285 and distance code 30 mean other things in plain deflate.
  const std::string wide_stream = testing::deflate64_fixed_block(std::string(40000, 'q'), 1000, 35000);
  auto wide = inflate_raw(inflate_bytes(wide_stream), 1 << 20, InflateMode::deflate64);
  ASSERT_OK(wide);
  EXPECT_EQ(*wide, std::string(41000, 'q'));
  auto plain = inflate_raw(inflate_bytes(wide_stream), 1 << 20, InflateMode::deflate);
  EXPECT_TRUE(!plain || *plain != *wide);
}

}  // namespace
}  // namespace pelmor::archive
