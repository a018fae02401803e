#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "core/windows/machine.hpp"

namespace pelmor::booster::dns {

// Whether the managed machine runs build 22000 or later; false (with a warning) when the
// version can't be read.
asio::awaitable<bool> detect_windows_11(std::shared_ptr<windows::Machine> machine);

}  // namespace pelmor::booster::dns
