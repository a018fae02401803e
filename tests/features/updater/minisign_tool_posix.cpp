// A signature made by Debian's minisign tool, checked as the product checks it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/base64.hpp"
#include "features/updater/package/minisign.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::updater {
namespace {

constexpr std::string_view kToolPackage = "MZ\x90\x00 the package bytes";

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
    out << kToolPackage;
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
  const auto verified = minisign::verify_package(key, signature, kToolPackage);
  EXPECT_TRUE(verified) << verified.error();
  EXPECT_FALSE(minisign::verify_package(key, signature, "MZ other bytes"));
  const auto parsed = minisign::read_signature(signature);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->prehashed);
  EXPECT_EQ(parsed->trusted_comment, "release 1.2.3");
}

}  // namespace
}  // namespace pelmor::updater
