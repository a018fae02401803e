#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows/data_protection.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// Simulated DPAPI: authenticated encryption (XChaCha20-Poly1305) under the machine's user key.
// The key is the image's (`{"key": "<Base64 of 32 bytes>"}`); without one it is derived from the
// user's SID and the MachineGuid the machine holds, so two machines of one image open each
// other's blobs and a machine of another user does not. A blob names its key by a fingerprint:
// another key's blob is refused with NTE_BAD_KEY_STATE (0x8009000B), as Windows refuses another
// user's; a cut, altered or foreign-format blob with ERROR_INVALID_DATA (13).
//
// Fault calls: data_protection.protect, data_protection.unprotect (no subject).
class SimDataProtection final : public DataProtection {
 public:
  static constexpr std::string_view kFaultCalls[] = {"data_protection.protect",
                                                     "data_protection.unprotect"};
  static constexpr std::size_t kKeyBytes = 32;
  using Key = std::array<std::uint8_t, kKeyBytes>;

  explicit SimDataProtection(std::shared_ptr<Faults> faults);

  base::Result<std::string, WindowsError> protect(std::string_view data) override;
  base::Result<std::string, WindowsError> unprotect(std::string_view blob) override;

  // The image's key; nullopt derives it from the user and machine (see set_key_seed).
  void set_key(std::optional<Key> key);
  std::optional<Key> key() const;
  // What the derived key is made from when no key is set: the simulated machine passes the
  // user's SID and MachineGuid, read at each call.
  void set_key_seed(std::function<std::string()> seed);

 private:
  Key current_key() const;

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::optional<Key> key_;
  std::function<std::string()> seed_;
};

}  // namespace pelmor::windows::sim
