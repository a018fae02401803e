#pragma once

#include <ostream>

#include "core/http/http_client.hpp"

namespace pelmor::http {

// Failed expectations name an error kind rather than print its bytes.
inline void PrintTo(HttpErrorKind kind, std::ostream* out) { *out << error_kind_name(kind); }

}  // namespace pelmor::http
