#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

// ICO files read into pictures for the icon facility: the directory, the choice of one image,
// and that image decoded, whether it is stored as a BMP without file header (with its
// transparency mask) or as PNG data.
namespace pelmor::windows {

// An 8-bit RGBA picture, top row first: `pixels` holds width * height * 4 bytes.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::byte> pixels;
};

enum class IcoFailure {
  // The header, the directory or the chosen image's own header cannot be read.
  kFile,
  // The chosen image's pixels cannot be decoded.
  kPixels,
};

// Whether the file is an ICO file: the extension of the path's last component is "ico" in any
// ASCII case (a name whose only dot leads it has none), or `head`, the file's first bytes (fewer
// or none when it is shorter or cannot be read), starts 00 00 01 00. A cursor (type 2) is not.
bool is_ico_file(std::string_view path, std::span<const std::byte> head);

// The index of the directory entry the decoder takes among `count` entries of `bits` bits per
// pixel and `area` pixels each: the most bits, then the largest area; on a tie the last entry
// when it is among the best, else the first of them. Nothing when there is no entry.
struct IcoEntryScore {
  std::uint16_t bits = 0;
  std::uint32_t area = 0;
};
std::optional<std::size_t> choose_ico_entry(std::span<const IcoEntryScore> entries);

// Decodes the chosen image of an ICO file.
base::Result<RgbaPicture, IcoFailure> decode_ico(std::span<const std::byte> file);

// The zlib stream's data (RFC 1950 around RFC 1951); nothing when it is malformed or its
// checksum is wrong.
std::optional<std::vector<std::byte>> inflate_zlib(std::span<const std::byte> stream);

// The ICO branch of the icon facility: the file's bytes (nothing when it could not be read)
// decoded and encoded as PNG, as Base64 text; the errors name the path
// ("Failed to read ICO file: {path}", "Failed to decode ICO file: {path}", ...).
base::Result<std::string, WindowsError> ico_file_icon_png(
    std::string_view path, const std::optional<std::vector<std::byte>>& file);

}  // namespace pelmor::windows
