#include "core/base/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelmor::base {
namespace {

std::string bytes_up_to(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(i);
  return out;
}

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0F0E0D0C0B0A0908ULL;

// The reference vectors of the SipHash paper (SipHash-2-4, key 00..0f, messages 00..n-1) check
// the shared rounds and the length padding; SipHash-1-3 differs only in how many of them run.
TEST(SipHash, MatchesTheReferenceVectors) {
  EXPECT_EQ(siphash(bytes_up_to(0), kK0, kK1, 2, 4), 0x726FDB47DD0E0E31ULL);
  EXPECT_EQ(siphash(bytes_up_to(1), kK0, kK1, 2, 4), 0x74F839C593DC67FDULL);
  EXPECT_EQ(siphash(bytes_up_to(8), kK0, kK1, 2, 4), 0x93F5F5799A932462ULL);
  EXPECT_EQ(siphash(bytes_up_to(15), kK0, kK1, 2, 4), 0xA129CA6149BE45E5ULL);
}

TEST(SipHash, OneThreeIsStableAndKeyed) {
  EXPECT_EQ(siphash13("C:\\Users"), siphash13("C:\\Users"));
  EXPECT_NE(siphash13("C:\\Users"), siphash13("C:\\Users\\"));
  EXPECT_NE(siphash13("C:\\Users"), siphash(std::string("C:\\Users"), 0, 0, 2, 4));
  EXPECT_NE(siphash13("x", 1, 0), siphash13("x"));
}

}  // namespace
}  // namespace pelmor::base
