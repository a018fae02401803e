#pragma once

// The bundle's saved snapshot, read back in a file of its own: reading every record's fields
// from JSON is about half of the bundle's code, and the file that collects and answers the
// bundle then compiles without it.
#include <asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "features/system/inventory/bundle.hpp"

namespace pelmor::system::bundle_detail {

inline constexpr std::string_view kInventoryTarget = "pelmor::features::system::inventory";

// The bundle saved by the last collection, or nothing when there is none or it cannot be read
// (logged as a warning).
asio::awaitable<std::optional<SystemInformationBundle>> load_previous_bundle(
    const context::AppContext& context);

}  // namespace pelmor::system::bundle_detail
