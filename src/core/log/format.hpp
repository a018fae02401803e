#pragma once

// fmt, with its formatting engine compiled once for the whole program.
//
// Every fmt::format, fmt::format_to and log call ends in fmt::detail::vformat_to<char>, which
// formats any argument of any type, and so instantiates fmt's integer, floating-point and
// escaping writers (some half a megabyte of code per translation unit in the sanitized debug
// build). Header-only fmt declares no explicit instantiation of it, so each unit generated its
// own copy; the declaration below makes every unit that includes this header call the one
// instantiated in format.cpp. Include this header, not <fmt/format.h>.

#include <fmt/format.h>

FMT_BEGIN_NAMESPACE
namespace detail {
extern template void vformat_to<char>(buffer<char>& buf, basic_string_view<char> fmt,
                                      basic_format_args<buffer_context<char>> args,
                                      locale_ref loc);
}  // namespace detail
FMT_END_NAMESPACE
