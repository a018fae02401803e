#include "core/json/value.hpp"

// The one instantiation of nlohmann::json and its text writer that value.hpp declares.
template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
