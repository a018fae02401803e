#include "core/archive/inflate.hpp"

#include <array>

namespace pelmor::archive {
namespace {

constexpr int kInflateMaxBits = 15;
constexpr int kInflateMaxLengthCodes = 288;
constexpr int kInflateMaxDistanceCodes = 32;

struct InflateHuffman {
  std::array<std::uint16_t, kInflateMaxBits + 1> count{};
  std::array<std::uint16_t, kInflateMaxLengthCodes> symbol{};
};

constexpr std::array<std::uint16_t, 29> kInflateLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kInflateLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint32_t, 32> kInflateDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kInflateDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kInflateCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

class InflateState {
 public:
  InflateState(std::span<const std::uint8_t> input, std::size_t limit, InflateMode mode)
      : input_(input), limit_(limit), mode_(mode) {}

  base::Result<std::string, std::string> run() {
    bool last = false;
    while (!last) {
      std::uint32_t header = 0;
      if (!bits(3, header)) return fail("Truncated deflate stream");
      last = (header & 1) != 0;
      const std::uint32_t type = header >> 1;
      bool ok = false;
      if (type == 0) {
        ok = stored();
      } else if (type == 1) {
        ok = fixed();
      } else if (type == 2) {
        ok = dynamic();
      } else {
        error_ = "Invalid deflate block type";
      }
      if (!ok) return base::Unexpected(std::move(error_));
    }
    return std::move(out_);
  }

 private:
  base::Result<std::string, std::string> fail(std::string text) {
    return base::Unexpected(std::move(text));
  }

  bool bits(int need, std::uint32_t& value) {
    while (bit_count_ < need) {
      if (position_ >= input_.size()) {
        error_ = "Truncated deflate stream";
        return false;
      }
      bit_buffer_ |= static_cast<std::uint64_t>(input_[position_++]) << bit_count_;
      bit_count_ += 8;
    }
    value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << need) - 1));
    bit_buffer_ >>= need;
    bit_count_ -= need;
    return true;
  }

  bool stored() {
    bit_buffer_ = 0;
    bit_count_ = 0;
    if (input_.size() - position_ < 4) {
      error_ = "Truncated deflate stream";
      return false;
    }
    const std::uint32_t length = input_[position_] | (input_[position_ + 1] << 8);
    const std::uint32_t check = input_[position_ + 2] | (input_[position_ + 3] << 8);
    position_ += 4;
    if (length != (~check & 0xffffu)) {
      error_ = "Invalid stored block lengths";
      return false;
    }
    if (input_.size() - position_ < length) {
      error_ = "Truncated deflate stream";
      return false;
    }
    if (!room(length)) return false;
    out_.append(reinterpret_cast<const char*>(input_.data() + position_), length);
    position_ += length;
    return true;
  }

  bool room(std::size_t more) {
    if (limit_ - out_.size() < more) {
      error_ = "Inflated data exceeds the expected size";
      return false;
    }
    return true;
  }

  // 0: complete; >0: incomplete; <0: over-subscribed.
  static int build(InflateHuffman& h, const std::uint16_t* lengths, int n) {
    h.count.fill(0);
    for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
    if (h.count[0] == n) return 0;
    int left = 1;
    for (int len = 1; len <= kInflateMaxBits; ++len) {
      left <<= 1;
      left -= h.count[len];
      if (left < 0) return left;
    }
    std::array<std::uint16_t, kInflateMaxBits + 1> offsets{};
    for (int len = 1; len < kInflateMaxBits; ++len) offsets[len + 1] = offsets[len] + h.count[len];
    for (int i = 0; i < n; ++i) {
      if (lengths[i] != 0) h.symbol[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return left;
  }

  // zlib's rule: a set may be incomplete only when it is one code of one bit.
  static bool acceptable(const InflateHuffman& h, int result, int n) {
    if (result < 0) return false;
    if (result == 0) return true;
    return h.count[0] + h.count[1] == n && h.count[1] == 1;
  }

  int decode(const InflateHuffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kInflateMaxBits; ++len) {
      std::uint32_t bit = 0;
      if (!bits(1, bit)) return -1;
      code |= static_cast<int>(bit);
      const int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    error_ = "Invalid deflate code";
    return -1;
  }

  bool codes(const InflateHuffman& lengths, const InflateHuffman& distances) {
    for (;;) {
      const int symbol = decode(lengths);
      if (symbol < 0) return false;
      if (symbol < 256) {
        if (!room(1)) return false;
        out_.push_back(static_cast<char>(symbol));
        continue;
      }
      if (symbol == 256) return true;
      const int index = symbol - 257;
      if (index >= 29) {
        error_ = "Invalid literal/length code";
        return false;
      }
      std::uint32_t length = kInflateLengthBase[index];
      int extra = kInflateLengthExtra[index];
      if (index == 28 && mode_ == InflateMode::deflate64) {
        length = 3;
        extra = 16;
      }
      std::uint32_t value = 0;
      if (!bits(extra, value)) return false;
      length += value;
      const int dsymbol = decode(distances);
      if (dsymbol < 0) return false;
      if (dsymbol >= 30 && mode_ == InflateMode::deflate) {
        error_ = "Invalid distance code";
        return false;
      }
      if (!bits(kInflateDistanceExtra[dsymbol], value)) return false;
      const std::size_t distance = kInflateDistanceBase[dsymbol] + value;
      if (distance > out_.size()) {
        error_ = "Invalid distance too far back";
        return false;
      }
      if (!room(length)) return false;
      std::size_t from = out_.size() - distance;
      for (std::uint32_t i = 0; i < length; ++i) out_.push_back(out_[from++]);
    }
  }

  bool fixed() {
    if (!fixed_built_) {
      std::array<std::uint16_t, kInflateMaxLengthCodes> lengths{};
      int i = 0;
      for (; i < 144; ++i) lengths[i] = 8;
      for (; i < 256; ++i) lengths[i] = 9;
      for (; i < 280; ++i) lengths[i] = 7;
      for (; i < 288; ++i) lengths[i] = 8;
      build(fixed_lengths_, lengths.data(), kInflateMaxLengthCodes);
      std::array<std::uint16_t, kInflateMaxDistanceCodes> distances{};
      distances.fill(5);
      build(fixed_distances_, distances.data(), kInflateMaxDistanceCodes);
      fixed_built_ = true;
    }
    return codes(fixed_lengths_, fixed_distances_);
  }

  bool dynamic() {
    std::uint32_t nlen = 0, ndist = 0, ncode = 0;
    if (!bits(5, nlen) || !bits(5, ndist) || !bits(4, ncode)) return false;
    nlen += 257;
    ndist += 1;
    ncode += 4;
    const std::uint32_t max_distances = mode_ == InflateMode::deflate64 ? 32 : 30;
    if (nlen > 286 || ndist > max_distances) {
      error_ = "Too many length or distance symbols";
      return false;
    }
    std::array<std::uint16_t, kInflateMaxLengthCodes + kInflateMaxDistanceCodes> lengths{};
    for (std::uint32_t i = 0; i < ncode; ++i) {
      std::uint32_t value = 0;
      if (!bits(3, value)) return false;
      lengths[kInflateCodeOrder[i]] = static_cast<std::uint16_t>(value);
    }
    InflateHuffman code_lengths;
    if (build(code_lengths, lengths.data(), 19) != 0) {
      error_ = "Invalid code lengths set";
      return false;
    }
    lengths.fill(0);
    std::uint32_t index = 0;
    while (index < nlen + ndist) {
      int symbol = decode(code_lengths);
      if (symbol < 0) return false;
      if (symbol < 16) {
        lengths[index++] = static_cast<std::uint16_t>(symbol);
        continue;
      }
      std::uint16_t repeat_value = 0;
      std::uint32_t repeat = 0;
      if (symbol == 16) {
        if (index == 0) {
          error_ = "Invalid bit length repeat";
          return false;
        }
        repeat_value = lengths[index - 1];
        if (!bits(2, repeat)) return false;
        repeat += 3;
      } else if (symbol == 17) {
        if (!bits(3, repeat)) return false;
        repeat += 3;
      } else {
        if (!bits(7, repeat)) return false;
        repeat += 11;
      }
      if (index + repeat > nlen + ndist) {
        error_ = "Invalid bit length repeat";
        return false;
      }
      while (repeat-- != 0) lengths[index++] = repeat_value;
    }
    if (lengths[256] == 0) {
      error_ = "Invalid code -- missing end-of-block";
      return false;
    }
    InflateHuffman length_code;
    int built = build(length_code, lengths.data(), static_cast<int>(nlen));
    if (!acceptable(length_code, built, static_cast<int>(nlen))) {
      error_ = "Invalid literal/lengths set";
      return false;
    }
    InflateHuffman distance_code;
    built = build(distance_code, lengths.data() + nlen, static_cast<int>(ndist));
    if (!acceptable(distance_code, built, static_cast<int>(ndist))) {
      error_ = "Invalid distances set";
      return false;
    }
    return codes(length_code, distance_code);
  }

  std::span<const std::uint8_t> input_;
  std::size_t position_ = 0;
  std::uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;
  std::size_t limit_;
  InflateMode mode_;
  std::string out_;
  std::string error_;
  bool fixed_built_ = false;
  InflateHuffman fixed_lengths_;
  InflateHuffman fixed_distances_;
};

}  // namespace

base::Result<std::string, std::string> inflate_raw(std::span<const std::uint8_t> input,
                                                   std::size_t limit, InflateMode mode) {
  InflateState state(input, limit, mode);
  return state.run();
}

}  // namespace pelmor::archive
