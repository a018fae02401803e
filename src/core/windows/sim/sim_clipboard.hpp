#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows/clipboard.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated clipboard. While another program holds it open (set_held_elsewhere), opening it
// fails with 5, as OpenClipboard does.
//
// Fault calls: clipboard.open, clipboard.empty, clipboard.set_data (no subject). A failure after
// clipboard.empty leaves the clipboard empty, as on Windows.
class SimClipboard final : public Clipboard {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"clipboard.empty", "clipboard.open",
                                                     "clipboard.set_data"};

  explicit SimClipboard(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<void, WindowsError> set_text(std::string_view text) override;
  base::Result<std::optional<std::string>, WindowsError> text() override;

  void set_held_elsewhere(bool held);
  // The CF_UNICODETEXT block as stored: UTF-16 units with their terminating NUL.
  std::optional<std::u16string> block() const;
  void set_block(std::optional<std::u16string> block);

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  bool held_elsewhere_ = false;
  std::optional<std::u16string> block_;
};

}  // namespace pelmor::windows::sim
