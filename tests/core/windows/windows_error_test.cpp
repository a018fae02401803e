#include "core/windows/windows_error.hpp"

#include <gtest/gtest.h>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows {
namespace {

TEST(HresultFromWin32, WrapsWin32CodesAndPassesHresultsThrough) {
  EXPECT_EQ(hresult_from_win32(0), 0u);
  EXPECT_EQ(hresult_from_win32(2), 0x80070002u);
  EXPECT_EQ(hresult_from_win32(1060), 0x80070424u);
  EXPECT_EQ(hresult_from_win32(0x80070005), 0x80070005u);
  EXPECT_EQ(hresult_from_win32(0x80004005), 0x80004005u);
  EXPECT_EQ(hresult_from_win32(0x00012345), 0x80072345u);  // only the low 16 bits travel
}

TEST(WindowsError, DisplaysMessageAndUpperCaseCode) {
  EXPECT_EQ(WindowsError(0x80070002, "The system cannot find the file specified.").display(),
            "The system cannot find the file specified. (0x80070002)");
  EXPECT_EQ(WindowsError(0x8007000e, "Out").display(), "Out (0x8007000E)");
  EXPECT_EQ(WindowsError(kEFail, "").display(), "0x80004005");
  EXPECT_EQ(WindowsError().display(), "0x00000000");
  EXPECT_EQ(WindowsError(), WindowsError(0, ""));
}

TEST(WindowsError, Win32CodeIsTheLowWordOfWin32Hresults) {
  EXPECT_EQ(WindowsError(0x80070005, "").win32_code(), 5u);
  EXPECT_EQ(WindowsError(0, "").win32_code(), 0u);
  EXPECT_EQ(WindowsError(kEFail, "").win32_code(), kEFail);
}

struct MessageCase {
  std::uint32_t code;
  const char* text;
};

TEST(StandardMessages, AreWindowsOwnTexts) {
  const MessageCase cases[] = {
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {87, "The parameter is incorrect."},
      {234, "More data is available."},
      {259, "No more data is available."},
      {1060, "The specified service does not exist as an installed service."},
      {0x80070005, "Access is denied."},
      {kEFail, "Unspecified error"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(sim::standard_message(c.code), c.text) << c.code;
  }
  EXPECT_EQ(sim::standard_message(0xDEADBEEF), "");
  EXPECT_EQ(sim::sim_error(5).display(), "Access is denied. (0x80070005)");
  EXPECT_EQ(sim::sim_error(0x80070002), sim::sim_error(2));
}

TEST(SystemMessage, HasTheSystemTextWithoutTrailingBlanks) {
  for (std::uint32_t code : {2u, 5u, 87u, 0x80070005u, kEFail}) {
    WindowsError error = windows_error(code);
    EXPECT_EQ(error.code(), hresult_from_win32(code));
    ASSERT_FALSE(error.message().empty()) << code;
    EXPECT_NE(error.message().back(), '\n') << code;
    EXPECT_NE(error.message().back(), ' ') << code;
  }
  EXPECT_EQ(windows_error(0xDEADBEEF).display(), "0xDEADBEEF");
}

}  // namespace
}  // namespace pelmor::windows
