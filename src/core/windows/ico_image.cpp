/*
 * Turns an ICO file into the base64 text of a PNG, with its own inflate and its own readers for
 * PNG and BMP images. ico_file_icon_png drives the work: decode_ico scores the directory entries,
 * choose_ico_entry takes one, and that image's first bytes send it to decode_png or decode_bmp,
 * which both give 8-bit RGBA rows from the top down. PNG data passes through inflate_limited, then
 * unfilter, then sample unpacking. The small byte readers check no bounds, so the size tests ahead
 * of them must stay ahead. IcoFailure separates unusable headers from bad picture data and so
 * selects the error text.
 */
#include "core/windows/ico_image.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/base/base64.hpp"
#include "core/windows/icons.hpp"

namespace pelmor::windows {
namespace {

// Pictures beyond this many pixels are refused rather than allocated; an icon's images are at
// most 256 x 256.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;
// Both limits matter: two sides of 16384 pass this one, yet their product, 2^28, is above
// kMaxPixels.
constexpr std::uint32_t kMaxSide = 1u << 14;

// Reads data[at] and data[at + 1] unchecked; the caller has to know that they exist. The same
// holds for the three readers after it.
std::uint16_t u16le(std::span<const std::byte> data, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(data[at]) |
                                    std::to_integer<unsigned>(data[at + 1]) << 8);
}

std::uint32_t u32le(std::span<const std::byte> data, std::size_t at) {
  return static_cast<std::uint32_t>(u16le(data, at)) |
         static_cast<std::uint32_t>(u16le(data, at + 2)) << 16;
}

std::uint32_t u16be(std::span<const std::byte> data, std::size_t at) {
  return std::to_integer<std::uint32_t>(data[at]) << 8 |
         std::to_integer<std::uint32_t>(data[at + 1]);
}

std::uint32_t u32be(std::span<const std::byte> data, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | std::to_integer<unsigned>(data[at + i]);
  return value;
}

std::uint8_t byte_at(std::span<const std::byte> data, std::size_t at) {
  return std::to_integer<std::uint8_t>(data[at]);
}

// ---- Inflate (RFC 1951), canonical Huffman codes decoded a bit at a time. ----

class BitReader {
 public:
  explicit BitReader(std::span<const std::byte> data) : data_(data) {}

  // Takes bits from the low end of each byte and puts the first one read in bit 0 of the result,
  // as deflate stores its numbers: from the byte 0x05, bits(3) gives 5. A count of 0 succeeds with
  // 0, which the codes without extra bits rely on. When the data runs out, out keeps its old value
  // but the bits already taken are gone.
  bool bits(int count, std::uint32_t& out) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (bit_ == 0) {
        if (at_ >= data_.size()) return false;
        current_ = byte_at(data_, at_++);
        bit_ = 8;
      }
      value |= static_cast<std::uint32_t>(current_ & 1) << i;
      current_ >>= 1;
      --bit_;
    }
    out = value;
    return true;
  }
  // Drops the bits left of the current byte.
  void align() { bit_ = 0; }
  // The index of the next byte not yet loaded. It is the true position in the stream only after
  // align(), since a partly used byte is already counted.
  std::size_t byte_position() const { return at_; }
  std::span<const std::byte> data() const { return data_; }
  // Moves on without a bounds check, so the caller first makes sure that the bytes are there;
  // bits() and the subtractions from data().size() need at_ to stay within the data.
  void skip_bytes(std::size_t count) { at_ += count; }

 private:
  std::span<const std::byte> data_;
  std::size_t at_ = 0;
  std::uint8_t current_ = 0;
  int bit_ = 0;
};

// A canonical code in two tables: count[n] is how many symbols have an n-bit code, and symbol
// lists the used symbols by code length, then by value. The codes themselves follow from these, so
// they are not stored. 288 entries hold the largest alphabet, that of the fixed literal code.
struct Huffman {
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, 288> symbol{};
};

// Negative when the lengths over-subscribe the code, positive when they leave it incomplete.
int build_huffman(Huffman& code, const std::uint8_t* lengths, int n) {
  code.count.fill(0);
  for (int sym = 0; sym < n; ++sym) ++code.count[lengths[sym]];
  // No symbol is used. This counts as complete, so a block of literals alone may have an empty
  // distance code; decode_symbol fails if such a code is used after all.
  if (code.count[0] == n) return 0;
  // left is the number of codes still free at the current length: it doubles with each further bit
  // and drops by the codes used. For the lengths 2, 1, 3, 3 it goes 1, 1, 0 and stays 0, a
  // complete code.
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    left <<= 1;
    left -= code.count[len];
    if (left < 0) return left;
  }
  // offsets[n] is where the symbols of length n start in the symbol table. For the lengths 2, 1,
  // 3, 3 the starts are 0, 1 and 2, and the table becomes 1, 0, 2, 3.
  std::array<std::uint16_t, 16> offsets{};
  for (int len = 1; len < 15; ++len) {
    offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + code.count[len]);
  }
  for (int sym = 0; sym < n; ++sym) {
    if (lengths[sym] != 0) code.symbol[offsets[lengths[sym]]++] = static_cast<std::uint16_t>(sym);
  }
  return left;
}

// Walks the lengths from short to long, keeping the first code of the current length in first and
// its place in the table in index. With the lengths 2, 1, 3, 3 the bits 1, 1, 0 make value 6 at
// length 3, where first is 6 and index is 2, so the answer is symbol[2], which is 2. Gives -1 when
// the input ends or no code matches within 15 bits.
int decode_symbol(BitReader& in, const Huffman& code) {
  int value = 0, first = 0, index = 0;
  for (int len = 1; len < 16; ++len) {
    std::uint32_t bit = 0;
    if (!in.bits(1, bit)) return -1;
    // Huffman codes arrive with their highest bit first, unlike the other numbers in the stream,
    // so they are built here bit by bit and not with one bits(len) call.
    value |= static_cast<int>(bit);
    const int count = code.count[len];
    if (value - count < first) return code.symbol[index + (value - first)];
    index += count;
    first += count;
    first <<= 1;
    value <<= 1;
  }
  return -1;
}

// Symbols from 257 up index the two length tables: 266 is entry 9, base 13 with one extra bit, so
// a length of 13 or 14. The distance tables work alike: distance code 4 is 5 or 6.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Decodes the body of one block up to its end symbol, 256. Output is appended to what earlier
// blocks wrote, because a distance may reach back across block borders.
bool inflate_codes(BitReader& in, const Huffman& lengths, const Huffman& distances,
                   std::vector<std::byte>& out, std::size_t limit) {
  for (;;) {
    const int sym = decode_symbol(in, lengths);
    if (sym < 0) return false;
    if (sym < 256) {
      if (out.size() >= limit) return false;
      out.push_back(static_cast<std::byte>(sym));
      continue;
    }
    if (sym == 256) return true;
    const int length_code = sym - 257;
    // The fixed code also has codes for the symbols 286 and 287, which stand for no length and
    // would index past the tables.
    if (length_code >= 29) return false;
    std::uint32_t extra = 0;
    if (!in.bits(kLengthExtra[length_code], extra)) return false;
    const std::size_t length = kLengthBase[length_code] + extra;
    const int distance_code = decode_symbol(in, distances);
    if (distance_code < 0 || distance_code >= 30) return false;
    if (!in.bits(kDistanceExtra[distance_code], extra)) return false;
    const std::size_t distance = kDistanceBase[distance_code] + extra;
    // The distance must stay within the output so far, and the limit is tested before the copy so
    // that a short input cannot grow the output beyond it.
    if (distance > out.size() || out.size() + length > limit) return false;
    // The copy goes byte by byte because source and target may overlap: with distance 1 and length
    // 5 the last byte is repeated five times. The output grows by one each round, so the same
    // distance names the next source byte.
    for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  }
}

// A stored block starts on a byte border with its length and the length's complement, both 16
// bits, followed by the plain bytes.
bool inflate_stored(BitReader& in, std::vector<std::byte>& out, std::size_t limit) {
  in.align();
  const std::size_t at = in.byte_position();
  const auto data = in.data();
  // The position never passes the end of the data, so this subtraction cannot wrap; the one after
  // it relies on this test for its further 4.
  if (data.size() - at < 4) return false;
  const std::uint16_t length = u16le(data, at);
  // The complement is cut back to 16 bits because ~ works on an int and would set the upper bits
  // too.
  if (static_cast<std::uint16_t>(~length) != u16le(data, at + 2)) return false;
  if (data.size() - at - 4 < length || out.size() + length > limit) return false;
  const auto block = data.subspan(at + 4, length);
  out.insert(out.end(), block.begin(), block.end());
  in.skip_bytes(4 + std::size_t{length});
  return true;
}

bool inflate_fixed(BitReader& in, std::vector<std::byte>& out, std::size_t limit) {
  // Built once, on first use, and shared by later calls. The code lengths are set by the format
  // and not sent in the stream.
  static const std::pair<Huffman, Huffman> codes = [] {
    std::pair<Huffman, Huffman> made;
    std::uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    build_huffman(made.first, lengths, 288);
    std::fill(lengths, lengths + 30, 5);
    // 30 codes of 5 bits leave two free, so build_huffman reports an incomplete code. The result
    // is ignored on purpose here: the two free patterns match nothing and decode_symbol gives -1
    // for them.
    build_huffman(made.second, lengths, 30);
    return made;
  }();
  return inflate_codes(in, codes.first, codes.second, out, limit);
}

// The block carries its own codes, themselves compressed: first come the lengths of a small code
// of 19 symbols, then, written in that code, the lengths of the literal and distance codes.
bool inflate_dynamic(BitReader& in, std::vector<std::byte>& out, std::size_t limit) {
  std::uint32_t nlen = 0, ndist = 0, ncode = 0;
  if (!in.bits(5, nlen) || !in.bits(5, ndist) || !in.bits(4, ncode)) return false;
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (nlen > 286 || ndist > 30) return false;
  // The 3-bit lengths come in this order, with those often unused at the end, so that a block can
  // leave them out; the ones left out stay 0.
  constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
  // Used twice: first for the 19 lengths of the small code, then for up to 286 + 30 = 316 real
  // ones. length_code is built before the second use overwrites the first, and the loop below
  // fills every entry that is read later.
  std::uint8_t lengths[320] = {};
  for (std::uint32_t i = 0; i < ncode; ++i) {
    std::uint32_t length = 0;
    if (!in.bits(3, length)) return false;
    lengths[kOrder[i]] = static_cast<std::uint8_t>(length);
  }
  Huffman length_code;
  if (build_huffman(length_code, lengths, 19) != 0) return false;
  std::uint32_t index = 0;
  // Literal and distance lengths form one run, so a repeat may start in the first group and end in
  // the second. They are split only after the loop.
  while (index < nlen + ndist) {
    int sym = decode_symbol(in, length_code);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[index++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    if (sym == 16) {
      // A repeat of the previous length needs a previous length. The repeat symbols stand for 3 to
      // 6 copies here, 3 to 10 zeros for 17 and 11 to 138 zeros for 18.
      if (index == 0 || !in.bits(2, repeat)) return false;
      value = lengths[index - 1];
      repeat += 3;
    } else if (sym == 17) {
      if (!in.bits(3, repeat)) return false;
      repeat += 3;
    } else {
      if (!in.bits(7, repeat)) return false;
      repeat += 11;
    }
    // Tested before writing, as a repeat of up to 138 near the end would otherwise run past the
    // array.
    if (index + repeat > nlen + ndist) return false;
    while (repeat-- != 0) lengths[index++] = value;
  }
  // 256 is the end symbol; without a code for it the block could not end.
  if (lengths[256] == 0) return false;
  Huffman length_huffman, distance_huffman;
  const int lengths_left = build_huffman(length_huffman, lengths, static_cast<int>(nlen));
  // An incomplete code is accepted only when it has a single used symbol, which leaves half of the
  // one-bit codes free. The distance code is held to the same rule.
  if (lengths_left < 0 || (lengths_left > 0 && nlen - length_huffman.count[0] != 1)) return false;
  const int distances_left =
      build_huffman(distance_huffman, lengths + nlen, static_cast<int>(ndist));
  if (distances_left < 0 || (distances_left > 0 && ndist - distance_huffman.count[0] != 1)) {
    return false;
  }
  return inflate_codes(in, length_huffman, distance_huffman, out, limit);
}

// Unpacks a zlib stream: two header bytes, deflate blocks, then a checksum of the output. Fails as
// soon as the output would pass limit, so the caller bounds the memory; decode_png passes the
// exact size it expects.
std::optional<std::vector<std::byte>> inflate_limited(std::span<const std::byte> stream,
                                                      std::size_t limit) {
  if (stream.size() < 6) return std::nullopt;
  const std::uint8_t cmf = byte_at(stream, 0);
  const std::uint8_t flg = byte_at(stream, 1);
  // Accepts method 8 with a window of up to 32 KiB and a header that divides by 31, and refuses a
  // preset dictionary, for which there is no source here. The header 0x78 0x9C passes: 120 * 256 +
  // 156 = 30876 = 31 * 996.
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
    return std::nullopt;
  }
  BitReader in(stream.subspan(2));
  std::vector<std::byte> out;
  std::uint32_t last = 0;
  do {
    std::uint32_t type = 0;
    if (!in.bits(1, last) || !in.bits(2, type)) return std::nullopt;
    // Block type 3 is reserved; no branch takes it, so ok stays false and the stream is refused.
    bool ok = false;
    if (type == 0) ok = inflate_stored(in, out, limit);
    if (type == 1) ok = inflate_fixed(in, out, limit);
    if (type == 2) ok = inflate_dynamic(in, out, limit);
    if (!ok) return std::nullopt;
  } while (last == 0);
  // The checksum starts on a byte border, so the unused bits of the last block's final byte are
  // dropped. The 2 puts back the header that the reader was not given.
  in.align();
  const std::size_t at = 2 + in.byte_position();
  if (stream.size() - at < 4) return std::nullopt;
  // Adler-32: a sums the bytes, starting from 1, and b sums the values of a. Both stay below
  // 65521, so b fits the upper 16 bits. The stored value has its high byte first.
  std::uint32_t a = 1, b = 0;
  for (std::byte value : out) {
    a = (a + std::to_integer<std::uint32_t>(value)) % 65521;
    b = (b + a) % 65521;
  }
  if (u32be(stream, at) != (b << 16 | a)) return std::nullopt;
  return out;
}

// ---- PNG images. ----

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool starts_with_png_signature(std::span<const std::byte> data) {
  if (data.size() < 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (byte_at(data, i) != kPngSignature[i]) return false;
  }
  return true;
}

// Picks whichever of left, above and upper left is nearest to a + b - c. Ties go to a, then b, and
// this order must match the encoder's. For 10, 20 and 15 the estimate is 15, so c is chosen. The
// sum is an int as it may leave the byte range.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the filters of `rows` rows of `stride` bytes, each behind its filter byte.
bool unfilter(std::span<std::byte> data, std::size_t rows, std::size_t stride,
              std::size_t pixel_bytes) {
  // Stays null for the first row, whose row above counts as zeros. Each interlace pass makes its
  // own call and so starts afresh.
  std::byte* previous = nullptr;
  for (std::size_t y = 0; y < rows; ++y) {
    std::byte* row = data.data() + y * (stride + 1);
    const std::uint8_t filter = std::to_integer<std::uint8_t>(row[0]);
    std::byte* line = row + 1;
    for (std::size_t x = 0; x < stride; ++x) {
      // Works in place: a, b and c are read from bytes already restored, so rows and bytes must be
      // taken in ascending order. Left of the first pixel they count as 0.
      const std::uint8_t a =
          x >= pixel_bytes ? std::to_integer<std::uint8_t>(line[x - pixel_bytes]) : 0;
      const std::uint8_t b = previous ? std::to_integer<std::uint8_t>(previous[x]) : 0;
      const std::uint8_t c = previous && x >= pixel_bytes
                                 ? std::to_integer<std::uint8_t>(previous[x - pixel_bytes])
                                 : 0;
      std::uint8_t add = 0;
      switch (filter) {
        case 0:
          add = 0;
          break;
        case 1:
          add = a;
          break;
        case 2:
          add = b;
          break;
        case 3:
          // The sum is taken as an int and does not wrap: 200 and 100 give 150.
          add = static_cast<std::uint8_t>((a + b) / 2);
          break;
        case 4:
          add = paeth(a, b, c);
          break;
        default:
          return false;
      }
      // Addition is modulo 256: 250 + 10 gives 4.
      line[x] = static_cast<std::byte>(std::to_integer<std::uint8_t>(line[x]) + add);
    }
    previous = line;
  }
  return true;
}

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t colour = 0;
  std::uint8_t interlace = 0;
};

// Samples per pixel. A palette image has one, the index.
int png_channels(std::uint8_t colour) {
  switch (colour) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

bool valid_png_depth(std::uint8_t colour, std::uint8_t depth) {
  switch (colour) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

base::Result<RgbaPicture, IcoFailure> decode_png(std::span<const std::byte> data) {
  using base::Unexpected;
  // The signature and the header chunk first: without them there is no picture to speak of.
  if (data.size() < 8 + 8 + 13 + 4 || u32be(data, 8) != 13 ||
      std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
    return Unexpected(IcoFailure::kFile);
  }
  PngHeader header{u32be(data, 16), u32be(data, 20), byte_at(data, 24), byte_at(data, 25),
                   byte_at(data, 28)};
  // The sides are limited before the pixel count and the count is taken in 64 bits. The bytes at
  // 26 and 27 are the compression and filter methods, for which 0 is the one defined value.
  if (header.width == 0 || header.height == 0 || header.width > kMaxSide ||
      header.height > kMaxSide || std::uint64_t{header.width} * header.height > kMaxPixels ||
      !valid_png_depth(header.colour, header.depth) || byte_at(data, 26) != 0 ||
      byte_at(data, 27) != 0 || header.interlace > 1) {
    return Unexpected(IcoFailure::kFile);
  }
  std::vector<std::byte> compressed;
  std::span<const std::byte> palette;
  std::span<const std::byte> transparency;
  // A chunk is 12 bytes around its body: length, type and, behind the body, a CRC. Comparing
  // length with what remains, not at + length with the size, avoids an overflow. The loop also
  // ends at the end of the data if there is no IEND.
  for (std::size_t at = 8; at + 12 <= data.size();) {
    const std::uint32_t length = u32be(data, at);
    if (length > data.size() - at - 12) return Unexpected(IcoFailure::kPixels);
    const auto body = data.subspan(at + 8, length);
    const char* type = reinterpret_cast<const char*>(data.data() + at + 4);
    // The compressed stream may be split between chunks at any byte, so the bodies are joined
    // before inflating.
    if (std::memcmp(type, "IDAT", 4) == 0)
      compressed.insert(compressed.end(), body.begin(), body.end());
    if (std::memcmp(type, "PLTE", 4) == 0) palette = body;
    if (std::memcmp(type, "tRNS", 4) == 0) transparency = body;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + std::size_t{length};
  }
  const int channels = png_channels(header.colour);
  const std::size_t bits_per_pixel = static_cast<std::size_t>(channels) * header.depth;
  // Filters look back one whole pixel, or one byte where several pixels share a byte: 1 for 4-bit
  // grey, 4 for 8-bit RGBA, 8 for 16-bit RGBA.
  const std::size_t pixel_bytes = std::max<std::size_t>(1, bits_per_pixel / 8);
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  constexpr Pass kWhole[] = {{0, 0, 1, 1}};
  // The seven Adam7 passes, each with its first column and row and its steps. A plain image is
  // treated as a single pass over every pixel.
  constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const std::span<const Pass> passes =
      header.interlace ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole);
  std::size_t expected = 0;
  for (const Pass& pass : passes) {
    // Rounds up the number of columns the pass touches. The test keeps the unsigned subtraction
    // from wrapping: for the second pass, which starts at column 4, a width of 5 gives 1 and a
    // width of 4 gives 0.
    const std::size_t w =
        header.width > pass.x0 ? (header.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const std::size_t h =
        header.height > pass.y0 ? (header.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    // One filter byte per row, plus the pixels rounded up to whole bytes: 10 pixels of 1 bit take
    // 2 + 1 bytes. Empty passes have no rows in the stream, not even filter bytes.
    if (w != 0 && h != 0) expected += h * ((w * bits_per_pixel + 7) / 8 + 1);
  }
  auto raw = inflate_limited(compressed, expected);
  if (!raw || raw->size() != expected) return Unexpected(IcoFailure::kPixels);
  if (header.colour == 3 && (palette.empty() || palette.size() % 3 != 0)) {
    return Unexpected(IcoFailure::kPixels);
  }

  RgbaPicture picture{header.width, header.height,
                      std::vector<std::byte>(std::size_t{header.width} * header.height * 4)};
  const std::uint32_t max_sample = (1u << header.depth) - 1;
  // Stretches a sample to 0..255, so that the highest value becomes full intensity: at depth 2,
  // sample 2 gives 2 * 255 / 3 = 170. For 16 bits the high byte is kept.
  const auto scale = [&](std::uint32_t sample) -> std::uint8_t {
    if (header.depth == 16) return static_cast<std::uint8_t>(sample >> 8);
    return static_cast<std::uint8_t>(sample * 255 / max_sample);
  };
  // The part of the output not yet used. The passes lie one behind another, so each one cuts off
  // its own rows at the end of the loop.
  std::span<std::byte> rest(*raw);
  for (const Pass& pass : passes) {
    const std::size_t w =
        header.width > pass.x0 ? (header.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const std::size_t h =
        header.height > pass.y0 ? (header.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    if (w == 0 || h == 0) continue;
    const std::size_t stride = (w * bits_per_pixel + 7) / 8;
    if (!unfilter(rest, h, stride, pixel_bytes)) return Unexpected(IcoFailure::kPixels);
    for (std::size_t y = 0; y < h; ++y) {
      const std::byte* line = rest.data() + y * (stride + 1) + 1;
      // index counts samples, not pixels. Small samples are packed from the high end of the byte:
      // at depth 4, index 0 has shift 4 and index 1 has shift 0.
      const auto sample = [&](std::size_t index) -> std::uint32_t {
        if (header.depth == 16) {
          return std::to_integer<std::uint32_t>(line[index * 2]) << 8 |
                 std::to_integer<std::uint32_t>(line[index * 2 + 1]);
        }
        if (header.depth == 8) return std::to_integer<std::uint32_t>(line[index]);
        const std::size_t bit = index * header.depth;
        const unsigned shift = 8 - header.depth - static_cast<unsigned>(bit % 8);
        return std::to_integer<std::uint32_t>(line[bit / 8]) >> shift & max_sample;
      };
      for (std::size_t x = 0; x < w; ++x) {
        std::uint8_t rgba[4] = {0, 0, 0, 255};
        const std::size_t first = x * static_cast<std::size_t>(channels);
        switch (header.colour) {
          case 0: {
            const std::uint32_t grey = sample(first);
            rgba[0] = rgba[1] = rgba[2] = scale(grey);
            // The transparent colour is given in the image's own depth, so it is compared with the
            // raw sample; after scaling, different 16-bit greys would look the same.
            if (transparency.size() >= 2 && grey == u16be(transparency, 0)) rgba[3] = 0;
            break;
          }
          case 2: {
            const std::uint32_t r = sample(first), g = sample(first + 1), b = sample(first + 2);
            rgba[0] = scale(r);
            rgba[1] = scale(g);
            rgba[2] = scale(b);
            if (transparency.size() >= 6 && r == u16be(transparency, 0) &&
                g == u16be(transparency, 2) && b == u16be(transparency, 4)) {
              rgba[3] = 0;
            }
            break;
          }
          case 3: {
            const std::uint32_t index = sample(first);
            // The palette may be shorter than the depth allows, so each index is tested. The
            // transparency list may be shorter still, and the entries it does not reach stay
            // opaque.
            if (index * 3 + 2 >= palette.size()) return Unexpected(IcoFailure::kPixels);
            rgba[0] = byte_at(palette, index * 3);
            rgba[1] = byte_at(palette, index * 3 + 1);
            rgba[2] = byte_at(palette, index * 3 + 2);
            if (index < transparency.size()) rgba[3] = byte_at(transparency, index);
            break;
          }
          case 4:
            rgba[0] = rgba[1] = rgba[2] = scale(sample(first));
            rgba[3] = scale(sample(first + 1));
            break;
          // This is colour type 6; valid_png_depth has refused the types not listed.
          default:
            for (int c = 0; c < 4; ++c) rgba[c] = scale(sample(first + c));
            break;
        }
        // Spreads the pass over the full picture: in the pass {2, 0, 4, 4}, x = 1 and y = 1 land
        // in column 6 of row 4.
        const std::size_t px = (pass.y0 + y * pass.dy) * header.width + pass.x0 + x * pass.dx;
        for (int c = 0; c < 4; ++c) picture.pixels[px * 4 + c] = static_cast<std::byte>(rgba[c]);
      }
    }
    rest = rest.subspan(h * (stride + 1));
  }
  return picture;
}

// ---- BMP images without file header, as ICO files hold them. ----

base::Result<RgbaPicture, IcoFailure> decode_bmp(std::span<const std::byte> data) {
  using base::Unexpected;
  if (data.size() < 40) return Unexpected(IcoFailure::kFile);
  const std::uint32_t header_size = u32le(data, 0);
  const auto width = static_cast<std::int32_t>(u32le(data, 4));
  const auto stored_height = static_cast<std::int32_t>(u32le(data, 8));
  const std::uint16_t bits = u16le(data, 14);
  const std::uint32_t compression = u32le(data, 16);
  const std::uint32_t colours_used = u32le(data, 32);
  // The stored height covers the colour rows and the mask rows below them.
  const bool top_down = stored_height < 0;
  // Half of the stored height is the picture: 64 gives 32, and so does -64. The sign is removed in
  // 64 bits because the lowest 32-bit value has no positive counterpart.
  const std::uint32_t height =
      static_cast<std::uint32_t>(top_down ? -static_cast<std::int64_t>(stored_height)
                                          : stored_height) /
      2;
  if (header_size < 40 || header_size > data.size() || width <= 0 ||
      static_cast<std::uint32_t>(width) > kMaxSide || height == 0 || height > kMaxSide ||
      std::uint64_t(width) * height > kMaxPixels || compression != 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    return Unexpected(IcoFailure::kFile);
  }
  std::size_t palette_entries = 0;
  if (bits <= 8) {
    // 0 colours used means a full palette, 2, 16 or 256 entries by depth.
    palette_entries = colours_used != 0 ? colours_used : (std::size_t{1} << bits);
    if (palette_entries > 256) return Unexpected(IcoFailure::kFile);
  }
  if (data.size() - header_size < palette_entries * 4) return Unexpected(IcoFailure::kFile);
  const auto palette = data.subspan(header_size, palette_entries * 4);
  const auto pixels = data.subspan(header_size + palette_entries * 4);
  const std::size_t w = static_cast<std::size_t>(width);
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and are stored in
  // 16. The one-bit mask rows are padded in the same way.
  const std::size_t stride = (w * bits + 31) / 32 * 4;
  const std::size_t mask_stride = (w + 31) / 32 * 4;
  if (pixels.size() < stride * height) return Unexpected(IcoFailure::kPixels);
  // A file cut short of its mask is drawn opaque.
  const bool has_mask = pixels.size() >= stride * height + mask_stride * height;
  const auto mask = has_mask ? pixels.subspan(stride * height, mask_stride * height)
                             : std::span<const std::byte>();

  RgbaPicture picture{static_cast<std::uint32_t>(w), height,
                      std::vector<std::byte>(w * height * 4)};
  // Some 32-bit images leave their fourth byte at zero throughout. Taken as alpha it would hide
  // the whole picture, so it counts only if a pixel has it nonzero.
  bool any_alpha = false;
  for (std::size_t y = 0; y < height; ++y) {
    // Rows are normally stored from the bottom up; the picture is filled from the top down. The
    // mask loop below must flip in the same way, or the mask would be upside down.
    const std::size_t source_row = top_down ? y : height - 1 - y;
    const auto line = pixels.subspan(source_row * stride, stride);
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t rgba[4] = {0, 0, 0, 255};
      if (bits <= 8) {
        const std::size_t bit = x * bits;
        const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        const std::size_t index = byte_at(line, bit / 8) >> shift & ((1u << bits) - 1);
        if (index >= palette_entries) return Unexpected(IcoFailure::kPixels);
        // Palette entries are four bytes in the order blue, green, red and one that is not used.
        rgba[0] = byte_at(palette, index * 4 + 2);
        rgba[1] = byte_at(palette, index * 4 + 1);
        rgba[2] = byte_at(palette, index * 4);
      } else if (bits == 16) {
        const std::uint16_t value = u16le(line, x * 2);  // 5-5-5
        rgba[0] = static_cast<std::uint8_t>((value >> 10 & 31) * 255 / 31);
        rgba[1] = static_cast<std::uint8_t>((value >> 5 & 31) * 255 / 31);
        rgba[2] = static_cast<std::uint8_t>((value & 31) * 255 / 31);
      } else {
        const std::size_t at = x * (bits / 8);
        rgba[0] = byte_at(line, at + 2);
        rgba[1] = byte_at(line, at + 1);
        rgba[2] = byte_at(line, at);
        if (bits == 32) {
          rgba[3] = byte_at(line, at + 3);
          any_alpha = any_alpha || rgba[3] != 0;
        }
      }
      std::byte* out = picture.pixels.data() + (y * w + x) * 4;
      for (int c = 0; c < 4; ++c) out[c] = static_cast<std::byte>(rgba[c]);
    }
  }
  // The mask gives the transparency, except in a 32-bit image with an alpha channel of its own.
  if (bits != 32 || !any_alpha) {
    for (std::size_t y = 0; y < height; ++y) {
      const std::size_t source_row = top_down ? y : height - 1 - y;
      for (std::size_t x = 0; x < w; ++x) {
        // The highest bit of a mask byte is the leftmost pixel, and a set bit means transparent.
        const bool clear =
            has_mask && (byte_at(mask, source_row * mask_stride + x / 8) >> (7 - x % 8) & 1) != 0;
        picture.pixels[(y * w + x) * 4 + 3] = static_cast<std::byte>(clear ? 0 : 255);
      }
    }
  }
  return picture;
}

}  // namespace

// A name ending in .ico, in upper or lower case, is enough, whatever the bytes are; otherwise head
// must start with the ICO header. A file named just ".ico" has no extension in this sense and is
// judged by its bytes.
bool is_ico_file(std::string_view path, std::span<const std::byte> head) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot == 4) {
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == "ico") return true;
  }
  return head.size() >= 4 && byte_at(head, 0) == 0 && byte_at(head, 1) == 0 &&
         byte_at(head, 2) == 1 && byte_at(head, 3) == 0;
}

// More bits win, then the larger area. In a tie the last entry of the file is taken if it is among
// the best, otherwise the first of the best: two equal entries give index 1, but with a poorer
// third one behind them the answer is 0.
std::optional<std::size_t> choose_ico_entry(std::span<const IcoEntryScore> entries) {
  if (entries.empty()) return std::nullopt;
  const auto better = [](const IcoEntryScore& a, const IcoEntryScore& b) {
    return a.bits != b.bits ? a.bits > b.bits : a.area > b.area;
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (better(entries[i], entries[best])) best = i;
  }
  const IcoEntryScore& last = entries.back();
  // Nothing beats the best entry, so if it does not beat the last one either, the two are equal.
  if (!better(entries[best], last)) return entries.size() - 1;
  return best;
}

base::Result<RgbaPicture, IcoFailure> decode_ico(std::span<const std::byte> file) {
  using base::Unexpected;
  if (file.size() < 6 || u16le(file, 0) != 0 || u16le(file, 2) != 1) {
    return Unexpected(IcoFailure::kFile);
  }
  const std::size_t count = u16le(file, 4);
  if (count == 0 || file.size() < 6 + count * 16) return Unexpected(IcoFailure::kFile);
  std::vector<IcoEntryScore> scores;
  scores.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    // A side is one byte in the directory, so 256 is written as 0. These values serve the choice
    // alone; the decoders take the size from the image's own header.
    const std::uint32_t w = byte_at(file, at) == 0 ? 256 : byte_at(file, at);
    const std::uint32_t h = byte_at(file, at + 1) == 0 ? 256 : byte_at(file, at + 1);
    scores.push_back({u16le(file, at + 6), w * h});
  }
  // There is a result to take, since count is not 0 here.
  const std::size_t chosen = *choose_ico_entry(scores);
  const std::size_t at = 6 + chosen * 16;
  const std::uint32_t size = u32le(file, at + 8);
  const std::uint32_t offset = u32le(file, at + 12);
  // The offset is tested first so that the subtraction cannot wrap, and offset + size, which could
  // overflow 32 bits, is not formed.
  if (offset > file.size() || size > file.size() - offset) return Unexpected(IcoFailure::kFile);
  const auto image = file.subspan(offset, size);
  return starts_with_png_signature(image) ? decode_png(image) : decode_bmp(image);
}

// Without a known output size the result is capped at 2^28 bytes, 256 MiB; a stream that unpacks
// to more gives no result.
std::optional<std::vector<std::byte>> inflate_zlib(std::span<const std::byte> stream) {
  return inflate_limited(stream, std::size_t{1} << 28);
}

// An empty file argument means that reading failed. Each step that fails has its own text followed
// by the path, with the same code, kEFail.
base::Result<std::string, WindowsError> ico_file_icon_png(
    std::string_view path, const std::optional<std::vector<std::byte>>& file) {
  const auto fail = [path](std::string_view what) {
    return base::Unexpected(WindowsError(kEFail, std::string(what) + std::string(path)));
  };
  if (!file) return fail("Failed to read ICO file: ");
  auto picture = decode_ico(*file);
  if (!picture) {
    return fail(picture.error() == IcoFailure::kFile ? "Failed to decode ICO file: "
                                                     : "Failed to decode ICO pixels: ");
  }
  if (picture->pixels.size() < std::size_t{picture->width} * picture->height * 4) {
    return fail("Failed to build ICO image buffer: ");
  }
  auto png = encode_png_rgba(picture->width, picture->height, picture->pixels);
  if (!png) return fail("Failed to encode ICO PNG: ");
  return base::base64_encode(std::span<const std::byte>(*png));
}

}  // namespace pelmor::windows
