#include "core/archive/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace pelmor::archive {

base::Result<std::size_t, std::string> BufferSource::read_at(std::uint64_t offset,
                                                             std::span<std::uint8_t> buffer) {
  if (offset >= bytes_.size()) return std::size_t{0};
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
  if (count != 0) std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return count;
}

base::Result<void, std::string> read_exact(ByteSource& source, std::uint64_t offset,
                                           std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto read = source.read_at(offset + done, buffer.subspan(done));
    if (!read) return base::Unexpected(std::move(read.error()));
    if (*read == 0) return base::Unexpected(std::string("Unexpected end of archive"));
    done += *read;
  }
  return {};
}

}  // namespace pelmor::archive
