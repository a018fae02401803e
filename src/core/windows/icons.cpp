/*
 * Splits an icon location into path and index, answers icon requests from a memo, and builds PNG
 * files without compressing the pixels. Both request methods parse the location the same way and
 * build the same key, so whatever extract_icon_png stores is what kept_icon_png finds. On a miss,
 * extract_icon_png probes the path, calls the derived class for the icon and stores the text, or
 * an empty value for a failure. The memo is the state threads share, and it is touched only while
 * mutex_ is held. The PNG encoder stands apart from this and keeps nothing but a constant checksum
 * table.
 */
#include "core/windows/icons.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"

namespace pelmor::windows {
namespace {

// Takes off every quote at both ends, matched or not, because a location may open with a quote
// that closes before the comma. A text of quotes alone becomes empty.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// An optional single sign and one or more digits, within the signed 32-bit range.
std::optional<std::int32_t> parse_index(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Reached by an empty text and by a lone sign, neither of which is an index.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing on long input. The limit is
    // one above INT32_MAX so that "-2147483648" gets through; the range test after the sign is
    // applied then refuses "2147483648".
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// parse_icon_location's answer as views of the text.
struct IconLocationView {
  std::string_view path;
  std::int32_t index = 0;
};

// The views returned point into `location`, which must outlive them. For "C:\a,b.dll",-5 with its
// quotes, the first strip removes only the leading quote, the last comma yields -5, and the second
// strip removes the quote left behind b.dll. For C:\a,b.dll the text after the comma is no number,
// so the whole text stays the path.
IconLocationView parse_location(std::string_view location) {
  const std::string_view text = strip_quotes(base::trim_white_space(location));
  IconLocationView parsed{text, 0};
  if (const auto comma = text.rfind(','); comma != std::string_view::npos) {
    if (auto index = parse_index(base::trim_white_space(text.substr(comma + 1)))) {
      parsed.path = text.substr(0, comma);
      parsed.index = *index;
    }
  }
  parsed.path = strip_quotes(base::trim_white_space(parsed.path));
  return parsed;
}

// The memo's key: the lower-cased path, "::" and the index. ASCII paths, nearly all of them, are
// lowered byte by byte, into a buffer of its own when they fit; the simple Unicode mapping gives
// the same for them.
class MemoKey {
 public:
  MemoKey(std::string_view path, std::int32_t index) {
    // The longest index, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room.
    char digits[12];
    const std::string_view number(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
    const bool ascii = base::is_ascii(path);
    // With a one-digit index, a path of up to 269 bytes fits the 272-byte buffer (269 + 2 + 1);
    // longer ones go to the heap string.
    if (ascii && path.size() + 2 + number.size() <= sizeof inline_) {
      char* out = inline_;
      for (char c : path) *out++ = base::ascii_lower(c);
      *out++ = ':';
      *out++ = ':';
      for (char c : number) *out++ = c;
      text_ = std::string_view(inline_, static_cast<std::size_t>(out - inline_));
      return;
    }
    heap_ = ascii ? base::ascii_lowered(path) : base::to_simple_lowercase(path);
    heap_ += "::";
    heap_ += number;
    // Set only once heap_ is complete, since appending may move its characters.
    text_ = heap_;
  }
  // text_ points into the object itself, so a copied key would view the characters of the one it
  // came from.
  MemoKey(const MemoKey&) = delete;
  MemoKey& operator=(const MemoKey&) = delete;

  std::string_view text() const { return text_; }

 private:
  char inline_[272];
  std::string heap_;
  std::string_view text_;
};

WindowsError icon_error(std::string message) { return WindowsError(kEFail, std::move(message)); }

// ---- PNG: zlib data in stored blocks, which every reader takes. ----

std::uint32_t crc32(std::span<const std::byte> bytes, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry and again on return lets an earlier result be passed as `crc` to continue
  // over further bytes.
  crc = ~crc;
  for (std::byte b : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, as PNG fields and the zlib checksum need: 0x01020304 becomes 01 02
// 03 04.
void put_u32(std::vector<std::byte>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::byte((value >> shift) & 0xFF));
}

void put_chunk(std::vector<std::byte>& out, const char (&type)[5],
               const std::vector<std::byte>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length, because a PNG chunk's checksum covers the type and the data but not
  // the length.
  const std::size_t start = out.size();
  for (int i = 0; i < 4; ++i) out.push_back(std::byte(type[i]));
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, crc32(std::span(out).subspan(start)));
}

}  // namespace

IconLocation parse_icon_location(std::string_view location) {
  const IconLocationView parsed = parse_location(location);
  return IconLocation{std::string(parsed.path), parsed.index};
}

std::optional<std::vector<std::byte>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::byte> pixels) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // An empty picture is refused, as PNG allows no zero dimension. Bytes beyond the last row are
  // ignored.
  if (width == 0 || height == 0 || pixels.size() < row * height) return std::nullopt;
  std::vector<std::byte> raw;  // each row behind its filter byte 0
  raw.reserve((row + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(std::byte(0));
    auto line = pixels.subspan(y * row, row);
    raw.insert(raw.end(), line.begin(), line.end());
  }
  // The zlib header announces deflate data and must be a multiple of 31 when read as one number:
  // 0x7801 is 30721, or 31 * 991.
  std::vector<std::byte> zlib{std::byte(0x78), std::byte(0x01)};
  // Adler-32 over the raw rows, filter bytes included, but not over the block headers. Raw bytes 0
  // and 5 give a = 6 and b = 7, stored as 00 07 00 06.
  std::uint32_t a = 1, b = 0;
  for (std::byte value : raw) {
    a = (a + static_cast<std::uint8_t>(value)) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block's length has 16 bits, so 100000 raw bytes become blocks of 65535 and 34465. The
  // second starts with 1 for the last block, then A1 86 for the length, low byte first, and its
  // complement 5E 79.
  for (std::size_t offset = 0; offset < raw.size() || offset == 0;) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
    const bool last = offset + length == raw.size();
    zlib.push_back(std::byte(last ? 1 : 0));
    zlib.push_back(std::byte(length & 0xFF));
    zlib.push_back(std::byte(length >> 8));
    zlib.push_back(std::byte(~length & 0xFF));
    zlib.push_back(std::byte((~length >> 8) & 0xFF));
    zlib.insert(zlib.end(), raw.begin() + offset, raw.begin() + offset + length);
    offset += length;
    if (last) break;
  }
  put_u32(zlib, (b << 16) | a);

  std::vector<std::byte> png;
  for (int value : {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})
    png.push_back(std::byte(value));
  std::vector<std::byte> header;
  put_u32(header, width);
  put_u32(header, height);
  for (int value : {8, 6, 0, 0, 0}) header.push_back(std::byte(value));  // 8-bit RGBA
  // PNG requires this order: the header chunk first and the end chunk last.
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib);
  put_chunk(png, "IEND", {});
  return png;
}

std::optional<base::Result<std::string, WindowsError>> Icons::kept_icon_png(
    std::string_view location) {
  const IconLocationView parsed = parse_location(location);
  const MemoKey key(parsed.path, parsed.index);
  std::lock_guard lock(mutex_);
  auto it = memo_.find(key.text());
  if (it == memo_.end()) return std::nullopt;
  // An entry without a text is a kept failure, unlike a missing entry. The first error's message
  // is not stored, so a general one is made from the path.
  if (it->second) return base::Result<std::string, WindowsError>(*it->second);
  return base::Result<std::string, WindowsError>(base::Unexpected(
      icon_error("Icon extraction previously failed for " + std::string(parsed.path))));
}

base::Result<std::string, WindowsError> Icons::extract_icon_png(std::string_view location) {
  const IconLocationView parsed = parse_location(location);
  const MemoKey key(parsed.path, parsed.index);
  {
    // The lock covers the lookup alone, so a slow probe or extraction does not hold up other
    // requests. Two threads that miss the same key may therefore both extract it.
    std::lock_guard lock(mutex_);
    if (auto it = memo_.find(key.text()); it != memo_.end()) {
      if (it->second) return *it->second;
      return base::Unexpected(
          icon_error("Icon extraction previously failed for " + std::string(parsed.path)));
    }
  }
  if (!path_exists(parsed.path)) {
    std::lock_guard lock(mutex_);
    // A missing file is remembered too: the first call reports it as not found, later ones as
    // previously failed, even if the file has appeared since.
    memo_.insert_or_assign(std::string(key.text()), std::nullopt);
    return base::Unexpected(
        icon_error("File not found for icon extraction: " + std::string(parsed.path)));
  }
  auto icon = extract_icon_png_uncached(parsed.path, parsed.index);
  std::lock_guard lock(mutex_);
  // Another thread may have stored this key in the meantime; the one that finishes last decides
  // what is kept.
  memo_.insert_or_assign(std::string(key.text()),
                         icon ? std::optional<std::string>(*icon) : std::nullopt);
  return icon;
}

}  // namespace pelmor::windows
