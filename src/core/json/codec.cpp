/*
 * Converts paths between JSON text and the native form, the branch being picked at compile time
 * from the width of the native character. With 8-bit characters, reading takes the text as it
 * stands while writing checks it first, because a native path there can be any bytes and need not
 * be UTF-8.
 */
#include "core/json/codec.hpp"

#include "core/base/utf.hpp"

namespace pelmor::json::detail {

// Paths are UTF-8 on the wire and native in memory: 8-bit on the host, UTF-16 on Windows.
using NativeChar = std::filesystem::path::value_type;

Status read_path(const Input& in, std::filesystem::path& out) {
  if (in.kind() != Kind::kString) return fail(in.invalid_type("path string"));
  if constexpr (sizeof(NativeChar) == 1) {
    out = std::filesystem::path(std::string(in.string()));
  } else {
    auto wide = base::utf8_to_utf16(in.string());
    if (!wide) return fail(in.invalid_value("path string"));
    out = std::filesystem::path(std::basic_string<NativeChar>(wide->begin(), wide->end()));
  }
  return {};
}

void write_path(Writer& w, const std::filesystem::path& path) {
  constexpr std::string_view kInvalid = "path contains invalid UTF-8 characters";
  const auto& native = path.native();
  if constexpr (sizeof(NativeChar) == 1) {
    const std::string_view text(reinterpret_cast<const char*>(native.data()), native.size());
    if (!base::is_valid_utf8(text)) return w.fail(std::string(kInvalid));
    w.string(text);
  } else {
    // A Windows file name may hold an unpaired surrogate, which has no UTF-8 form.
    auto text = base::utf16_to_utf8(std::u16string(native.begin(), native.end()));
    if (!text) return w.fail(std::string(kInvalid));
    w.string(*text);
  }
}

}  // namespace pelmor::json::detail
