#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/unicode.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// An icon location as DisplayIcon values hold it: a path, maybe quoted, maybe followed by a
// comma and an icon index.
struct IconLocation {
  std::string path;
  std::int32_t index = 0;
  friend bool operator==(const IconLocation&, const IconLocation&) = default;
};

// Trims white space and the quotes around the text; a valid signed 32-bit number after the last
// comma is the index, otherwise the whole text is the path and the index is 0.
IconLocation parse_icon_location(std::string_view location);

// A complete PNG file of an 8-bit RGBA picture (`pixels` holds width * height * 4 bytes, top row
// first). Nothing when the sizes do not fit.
std::optional<std::vector<std::byte>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::byte> pixels);

// The icons of files, as Base64 text of a PNG image. Every answer, failures included, is kept for
// the life of the facility under the lower-cased path and the index; a failure stays a failure
// ("Icon extraction previously failed for {path}"). Errors are E_FAIL with the message saying
// what failed. Safe from several threads at once.
class Icons {
 public:
  virtual ~Icons() = default;

  base::Result<std::string, WindowsError> extract_icon_png(std::string_view location);
  // The answer extract_icon_png keeps for `location`, without extracting or probing anything:
  // nothing when it was never asked. Never blocks on the system.
  std::optional<base::Result<std::string, WindowsError>> kept_icon_png(std::string_view location);

 protected:
  // Whether the path's metadata can be read (links followed; a folder counts).
  virtual bool path_exists(std::string_view path) = 0;
  // The icon of an existing path, without the memo.
  virtual base::Result<std::string, WindowsError> extract_icon_png_uncached(std::string_view path,
                                                                            std::int32_t index) = 0;

 private:
  // Keys are texts; a lookup asks with a view of a key built on the stack.
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<std::string>, base::TextHash, std::equal_to<>>
      memo_;
};

}  // namespace pelmor::windows
