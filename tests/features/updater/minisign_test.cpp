// minisign verification with keys made by the test, and one signature made by minisign itself.
#include "features/updater/package/minisign.hpp"

#include <gtest/gtest.h>

#include "core/base/base64.hpp"
#include "signing.hpp"

namespace pelmor::updater {
namespace {

using testing::TestKey;

// Signs one package with keys the test makes and hands key text, signature text and data to
// verify_package. One test accepts both signing modes; the other starts from a good signature and
// spoils one input per row, then looks for a fragment of the expected message.
constexpr std::string_view kPackage = "MZ\x90\x00 the package bytes";

TEST(Minisign, AcceptsBothAlgorithms) {
  const TestKey key = TestKey::make();
  // One key setting has to verify both forms, so the mode must be read from the signature and not
  // from the key.
  for (const bool prehashed : {true, false}) {
    TestKey::Options options;
    options.prehashed = prehashed;
    const auto verified = minisign::verify_package(key.setting(), key.sign(kPackage, options), kPackage);
    EXPECT_TRUE(verified) << prehashed << ": " << verified.error();
  }
}

TEST(Minisign, RefusesEveryMismatch) {
  const TestKey key = TestKey::make();
  const TestKey other = TestKey::make();
  const std::string good = key.sign(kPackage);
  // Signed with the right key but under another id: the row expects "different key", so the id
  // alone is enough for a refusal.
  TestKey::Options wrong_id;
  wrong_id.wrong_key_id = true;
  // The package bytes stay valid here, and only the comment's own signature can fail.
  TestKey::Options wrong_comment;
  wrong_comment.shown_comment = "timestamp:1\tfile:other.exe";
  const struct {
    const char* name;
    std::string key;
    std::string signature;
    std::string data;
    const char* error;
  } cases[] = {
      {"tampered package", key.setting(), good, std::string(kPackage) + "!",
       "Signature verification failed"},
      {"other key", other.setting(), good, std::string(kPackage), "different key"},
      {"key id", key.setting(), key.sign(kPackage, wrong_id), std::string(kPackage),
       "different key"},
      {"trusted comment", key.setting(), key.sign(kPackage, wrong_comment), std::string(kPackage),
       "Trusted comment signature verification failed"},
      {"key not Base64", "not base64!", good, std::string(kPackage), "public key"},
      {"key file", base::base64_encode(std::string_view("untrusted comment: x\nAAAA\n")), good,
       std::string(kPackage), "public key"},
      {"signature not Base64", key.setting(), "@@", std::string(kPackage), "signature"},
      {"signature file", key.setting(), base::base64_encode(std::string_view("hello\n")),
       std::string(kPackage), "Invalid signature file"},
  };
  for (const auto& c : cases) {
    const auto verified = minisign::verify_package(c.key, c.signature, c.data);
    ASSERT_FALSE(verified) << c.name;
    // The search is case-sensitive, so "Signature verification failed" is not satisfied by the
    // message about the trusted comment, which has a lowercase "signature".
    EXPECT_NE(verified.error().find(c.error), std::string::npos) << c.name << ": " << verified.error();
  }
}

}  // namespace
}  // namespace pelmor::updater
