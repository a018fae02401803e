// minisign verification with keys made by the test, and one signature made by minisign itself.
#include "features/updater/package/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/base64.hpp"
#include "signing.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::updater {
namespace {

using testing::TestKey;

constexpr std::string_view kPackage = "MZ\x90\x00 the package bytes";

TEST(Minisign, AcceptsBothAlgorithms) {
  const TestKey key = TestKey::make();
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
  TestKey::Options wrong_id;
  wrong_id.wrong_key_id = true;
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
    EXPECT_NE(verified.error().find(c.error), std::string::npos) << c.name << ": " << verified.error();
  }
}

std::string minisign_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Debian's minisign: a key pair without a password, a prehashed signature with a trusted
// comment; the key and signature files go in as the product reads them (Base64 of the files).
TEST(Minisign, VerifiesTheToolsOwnSignature) {
  if (std::system("minisign -v > /dev/null 2>&1") != 0) {
    GTEST_FAIL() << "the minisign tool is missing (scripts/setup installs it)";
  }
  pelmor::testing::TempFolder folder;
  const auto dir = folder.path();
  {
    std::ofstream out(dir / "package.exe", std::ios::binary);
    out << kPackage;
  }
  const std::string quoted = "'" + dir.string() + "'";
  const std::string generate = "minisign -G -W -f -p " + quoted + "/key.pub -s " + quoted +
                               "/key.sec > /dev/null 2>&1";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const std::string sign = "minisign -S -s " + quoted + "/key.sec -m " + quoted +
                           "/package.exe -t 'release 1.2.3' > /dev/null 2>&1";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  const std::string key = base::base64_encode(minisign_read_file(dir / "key.pub"));
  const std::string signature = base::base64_encode(minisign_read_file(dir / "package.exe.minisig"));
  const auto verified = minisign::verify_package(key, signature, kPackage);
  EXPECT_TRUE(verified) << verified.error();
  EXPECT_FALSE(minisign::verify_package(key, signature, "MZ other bytes"));
  const auto parsed = minisign::read_signature(signature);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->prehashed);
  EXPECT_EQ(parsed->trusted_comment, "release 1.2.3");
}

}  // namespace
}  // namespace pelmor::updater
