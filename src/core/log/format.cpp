#include "core/log/format.hpp"

// The one instantiation of fmt's formatting engine that format.hpp declares.
template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>& buf,
                                            fmt::basic_string_view<char> fmt,
                                            fmt::basic_format_args<fmt::buffer_context<char>> args,
                                            fmt::detail::locale_ref loc);
