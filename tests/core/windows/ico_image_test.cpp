// ICO files read into pictures: the directory and the choice of an image, BMP images with their
// palettes and masks, PNG images with their filters, palettes and interlacing, the zlib reader,
// and the texts of each failure.
#include "core/windows/ico_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/windows/icons.hpp"
#include "png_fixtures.hpp"

namespace pelmor::windows {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::byte> as_bytes(const Bytes& in) {
  std::vector<std::byte> out;
  for (std::uint8_t b : in) out.push_back(std::byte(b));
  return out;
}
Bytes as_u8(const std::vector<std::byte>& in) {
  Bytes out;
  for (std::byte b : in) out.push_back(std::to_integer<std::uint8_t>(b));
  return out;
}

void put16(Bytes& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8 & 0xFF);
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct IcoImage {
  std::uint8_t width;  // as the directory stores it, 0 for 256
  std::uint8_t height;
  std::uint16_t bits;
  Bytes data;
};

// An ICO file of the images in directory order.
Bytes ico(const std::vector<IcoImage>& images, std::uint16_t type = 1) {
  Bytes out;
  put16(out, 0);
  put16(out, type);
  put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const IcoImage& image : images) {
    out.push_back(image.width);
    out.push_back(image.height);
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, image.bits);
    put32(out, static_cast<std::uint32_t>(image.data.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const IcoImage& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

// A BMP image as ICO files hold it: the 40-byte header with twice the height, the palette, the
// colour rows bottom row first, then the mask rows (1: transparent), each padded to 4 bytes.
Bytes bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, const Bytes& palette,
          const std::vector<Bytes>& rows_bottom_up, const std::vector<Bytes>& mask_bottom_up) {
  Bytes out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height * 2));
  put16(out, 1);
  put16(out, bits);
  put32(out, 0);  // BI_RGB
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(palette.size() / 4));
  put32(out, 0);
  out.insert(out.end(), palette.begin(), palette.end());
  for (const auto* rows : {&rows_bottom_up, &mask_bottom_up}) {
    for (Bytes row : *rows) {
      while (row.size() % 4 != 0) row.push_back(0);
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

Bytes pixels_of(const Bytes& file) {
  auto picture = decode_ico(as_bytes(file));
  EXPECT_TRUE(picture);
  return picture ? as_u8(picture->pixels) : Bytes{};
}

TEST(IcoFile, IsKnownByItsExtensionOrItsFirstBytes) {
  const Bytes ico_head = {0, 0, 1, 0};
  const Bytes cursor_head = {0, 0, 2, 0};
  const Bytes other = {'M', 'Z', 0x90, 0};
  struct Case {
    std::string path;
    Bytes head;
    bool ico;
  };
  const Case cases[] = {
      {"C:\\Icons\\app.ico", {}, true},       {"C:\\Icons\\APP.Ico", other, true},
      {"C:\\Icons\\.ico", {}, false},         {"C:\\Icons\\..", {}, false},
      {"C:\\Icons.ico\\app", {}, false},      {"C:\\Icons\\app.ico.exe", other, false},
      {"C:\\Icons\\app.exe", ico_head, true}, {"C:\\Icons\\pointer.cur", cursor_head, false},
      {"C:\\Icons\\short", {0, 0, 1}, false}, {"app.icon", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_ico_file(c.path, as_bytes(c.head)), c.ico) << c.path;
  }
}

TEST(IcoFile, TheImageWithMostBitsThenLargestAreaIsChosen) {
  struct Case {
    std::vector<IcoEntryScore> entries;
    std::size_t chosen;
  };
  const Case cases[] = {
      {{{8, 1024}}, 0},
      {{{8, 1024}, {32, 256}, {24, 65536}}, 1},
      {{{32, 256}, {32, 65536}, {32, 1024}}, 1},
      // Ties: the last entry when it is among the best, else the first of them.
      {{{32, 1024}, {8, 65536}, {32, 1024}}, 2},
      {{{32, 1024}, {32, 1024}, {8, 65536}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_ico_entry(c.entries), c.chosen);
  EXPECT_EQ(choose_ico_entry({}), std::nullopt);
}

TEST(IcoFile, ThirtyTwoBitImagesKeepTheirAlphaAndRowsComeTopFirst) {
  // 2 x 2: bottom row blue (alpha 0x80), red; top row green, white (opaque).
  const Bytes file =
      ico({{2, 2, 32,
            bmp(2, 2, 32, {},
                {{0xFF, 0, 0, 0x80, 0, 0, 0xFF, 0xFF}, {0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                {{0}, {0}})}});
  auto picture = decode_ico(as_bytes(file));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 2u);
  EXPECT_EQ(picture->height, 2u);
  EXPECT_EQ(as_u8(picture->pixels), (Bytes{0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
                                           0, 0, 0xFF, 0x80, 0xFF, 0, 0, 0xFF}));
}

TEST(IcoFile, TheMaskGivesTransparencyWithoutAnAlphaChannel) {
  // 24 bits, 3 x 1: the mask clears the middle pixel.
  const Bytes rgb = ico({{3, 1, 24, bmp(3, 1, 24, {}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, {{0x40}})}});
  EXPECT_EQ(pixels_of(rgb), (Bytes{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 255}));
  // 32 bits whose alpha bytes are all 0: the mask decides too.
  const Bytes flat = ico({{2, 1, 32, bmp(2, 1, 32, {}, {{1, 2, 3, 0, 4, 5, 6, 0}}, {{0x80}})}});
  EXPECT_EQ(pixels_of(flat), (Bytes{3, 2, 1, 0, 6, 5, 4, 255}));
  // A file cut short of its mask is opaque.
  Bytes cut = bmp(3, 1, 24, {}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, {});
  EXPECT_EQ(pixels_of(ico({{3, 1, 24, cut}})), (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
}

TEST(IcoFile, PaletteImagesReadTheirIndexesFromTheHighBitsFirst) {
  // 4 bits, 3 x 1, indexes 1, 2, 0; palette entries are blue, green, red, unused.
  const Bytes palette = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
  const Bytes four = ico({{3, 1, 4, bmp(3, 1, 4, palette, {{0x12, 0x00}}, {{0x20}})}});
  EXPECT_EQ(pixels_of(four), (Bytes{60, 50, 40, 255, 90, 80, 70, 255, 30, 20, 10, 0}));
  // 1 bit, 9 x 1, with the two-colour palette a monochrome icon has.
  const Bytes mono =
      ico({{9, 1, 1, bmp(9, 1, 1, {0, 0, 0, 0, 255, 255, 255, 0}, {{0xA5, 0x80}}, {{0, 0}})}});
  const Bytes got = pixels_of(mono);
  ASSERT_EQ(got.size(), 36u);
  const int expected_white[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(got[x * 4], expected_white[x] ? 255 : 0) << x;
  // An index beyond the palette is a pixel failure.
  const Bytes beyond = ico({{3, 1, 4, bmp(3, 1, 4, palette, {{0x13, 0x00}}, {{0}})}});
  auto refused = decode_ico(as_bytes(beyond));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IcoFailure::kPixels);
}

TEST(IcoFile, PngImagesAreDecodedWithTheirFiltersPalettesAndInterlacing) {
  struct Case {
    const Bytes* png;
    std::uint32_t width, height;
    const Bytes* pixels;
  };
  const Case cases[] = {
      {&fixtures::kPngRgba, 8, 5, &fixtures::kPngRgbaPixels},
      {&fixtures::kPngPalette, 5, 3, &fixtures::kPngPalettePixels},
      {&fixtures::kPngAdam7, 9, 9, &fixtures::kPngAdam7Pixels},
  };
  for (const Case& c : cases) {
    // The directory's size says 256 x 256: the picture has the image's own size.
    auto picture = decode_ico(as_bytes(ico({{0, 0, 32, *c.png}})));
    ASSERT_TRUE(picture) << c.width;
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_EQ(as_u8(picture->pixels), *c.pixels) << c.width;
  }
  // Our own writer's output reads back too.
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto written = encode_png_rgba(3, 1, as_bytes(rgba));
  ASSERT_TRUE(written);
  EXPECT_EQ(pixels_of(ico({{3, 1, 32, as_u8(*written)}})), rgba);
}

std::vector<std::byte> lcg_text(std::size_t n) {
  const std::string alphabet = "eeeeeeeeetttttaaaoinshrdlu  ";
  std::uint64_t x = 1;
  std::vector<std::byte> out;
  for (std::size_t i = 0; i < n; ++i) {
    x = (x * 1103515245 + 12345) % (std::uint64_t{1} << 31);
    out.push_back(std::byte(alphabet[(x >> 16) % alphabet.size()]));
  }
  return out;
}

std::vector<std::byte> text_bytes(std::string_view text) {
  std::vector<std::byte> out;
  for (char c : text) out.push_back(std::byte(c));
  return out;
}

TEST(Zlib, StoredFixedAndDynamicBlocksAreRead) {
  EXPECT_EQ(inflate_zlib(as_bytes(fixtures::kZlib_stored)), text_bytes("stored block text"));
  EXPECT_EQ(inflate_zlib(as_bytes(fixtures::kZlib_fixed)), text_bytes("abcabcabcabcabc fixed"));
  EXPECT_EQ(inflate_zlib(as_bytes(fixtures::kZlib_dynamic)), lcg_text(4000));
}

TEST(Zlib, DamagedStreamsAreRefused) {
  Bytes checksum = fixtures::kZlib_dynamic;
  checksum.back() ^= 1;
  Bytes header = fixtures::kZlib_fixed;
  header[1] ^= 1;
  Bytes cut(fixtures::kZlib_dynamic.begin(), fixtures::kZlib_dynamic.begin() + 40);
  Bytes body = fixtures::kZlib_dynamic;
  body[body.size() / 2] ^= 0x5A;
  for (const Bytes* damaged : {&checksum, &header, &cut, &body}) {
    EXPECT_EQ(inflate_zlib(as_bytes(*damaged)), std::nullopt);
  }
}

TEST(IcoFile, EachFailureHasItsText) {
  const std::string path = "C:\\Icons\\app.ico";
  const auto text = [&](const std::optional<Bytes>& file) {
    std::optional<std::vector<std::byte>> bytes;
    if (file) bytes = as_bytes(*file);
    auto result = ico_file_icon_png(path, bytes);
    EXPECT_FALSE(result);
    return result ? std::string() : result.error().display();
  };
  const Bytes good_bmp = bmp(1, 1, 32, {}, {{1, 2, 3, 4}}, {{0}});
  Bytes bad_header = ico({{1, 1, 32, good_bmp}});
  bad_header[2] = 2;  // a cursor
  Bytes beyond = ico({{1, 1, 32, good_bmp}});
  beyond[6 + 8] = 0xFF;  // the image's size runs past the file
  // The header without a row of pixels behind it.
  const Bytes short_pixels = ico({{1, 1, 32, bmp(1, 1, 32, {}, {}, {})}});
  Bytes png_cut = ico({{8, 5, 32, fixtures::kPngRgba}});
  Bytes png_damaged = png_cut;
  png_damaged[png_damaged.size() - 30] ^= 0x33;  // inside the compressed pixels
  struct Case {
    std::optional<Bytes> file;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, "Failed to read ICO file: "},
      {Bytes{0, 0, 1}, "Failed to decode ICO file: "},
      {ico({}), "Failed to decode ICO file: "},
      {bad_header, "Failed to decode ICO file: "},
      {beyond, "Failed to decode ICO file: "},
      {ico({{1, 1, 32, Bytes(20, 0)}}), "Failed to decode ICO file: "},
      {short_pixels, "Failed to decode ICO pixels: "},
      {png_damaged, "Failed to decode ICO pixels: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.file), c.message + path + " (0x80004005)") << c.message;
  }
  // A readable one is the PNG of its picture as Base64.
  auto icon = ico_file_icon_png(path, as_bytes(ico({{1, 1, 32, good_bmp}})));
  ASSERT_TRUE(icon);
  const Bytes expected_pixels = {3, 2, 1, 4};
  auto expected = encode_png_rgba(1, 1, as_bytes(expected_pixels));
  EXPECT_EQ(*icon, base::base64_encode(std::span<const std::byte>(*expected)));
}

}  // namespace
}  // namespace pelmor::windows
