#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.hpp"

// Where an archive's bytes come from: an opened file or a buffer in memory.
namespace pelmor::archive {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The number of bytes the source holds.
  virtual std::uint64_t size() const = 0;
  // Up to buffer.size() bytes at `offset`: the number read, fewer only at the end.
  virtual base::Result<std::size_t, std::string> read_at(std::uint64_t offset,
                                                         std::span<std::uint8_t> buffer) = 0;
};

// A source over bytes the caller keeps alive.
class BufferSource final : public ByteSource {
 public:
  explicit BufferSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  base::Result<std::size_t, std::string> read_at(std::uint64_t offset,
                                                 std::span<std::uint8_t> buffer) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Exactly buffer.size() bytes at `offset`, or "Unexpected end of archive".
base::Result<void, std::string> read_exact(ByteSource& source, std::uint64_t offset,
                                           std::span<std::uint8_t> buffer);

}  // namespace pelmor::archive
