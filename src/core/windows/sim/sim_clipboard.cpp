/*
 * Keeps clipboard text in memory as one optional UTF-16 block, which set_text replaces and text
 * reads back as a string. Both refuse while the clipboard is marked as held, before they ask the
 * fault list, so such a refusal uses up no fault. The mutex guards the block and the mark.
 */
#include "core/windows/sim/sim_clipboard.hpp"

#include "core/base/utf.hpp"
#include "core/windows/sim/standard_messages.hpp"
#include "core/windows/strings.hpp"

namespace pelmor::windows::sim {

base::Result<void, WindowsError> SimClipboard::set_text(std::string_view text) {
  if (auto refused = clipboard_text_error(text)) return base::Unexpected(*refused);
  std::u16string units = base::utf8_to_utf16_lossy(text);
  // The terminator is part of the block: "ab" is stored as three units.
  units.push_back(u'\0');
  std::lock_guard lock(mutex_);
  if (held_elsewhere_) return base::Unexpected(sim_error(kErrorAccessDenied));
  if (auto fault = faults_->take("clipboard.open", "")) return base::Unexpected(*fault);
  if (auto fault = faults_->take("clipboard.empty", "")) return base::Unexpected(*fault);
  // A fault at either call above returns with the old block still in place.
  block_.reset();
  if (auto fault = faults_->take("clipboard.set_data", "")) return base::Unexpected(*fault);
  block_ = std::move(units);
  return {};
}

base::Result<std::optional<std::string>, WindowsError> SimClipboard::text() {
  std::lock_guard lock(mutex_);
  if (held_elsewhere_) return base::Unexpected(sim_error(kErrorAccessDenied));
  if (auto fault = faults_->take("clipboard.open", "")) return base::Unexpected(*fault);
  // Having no block is a success with an empty optional, not an error.
  if (!block_) return std::optional<std::string>();
  return std::optional<std::string>(wide_buf_to_string(block_->data(), block_->size()));
}

void SimClipboard::set_held_elsewhere(bool held) {
  std::lock_guard lock(mutex_);
  held_elsewhere_ = held;
}

std::optional<std::u16string> SimClipboard::block() const {
  std::lock_guard lock(mutex_);
  return block_;
}

void SimClipboard::set_block(std::optional<std::u16string> block) {
  std::lock_guard lock(mutex_);
  block_ = std::move(block);
}

}  // namespace pelmor::windows::sim
