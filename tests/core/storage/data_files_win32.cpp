// The CreateFileW arguments of the data-file steps, checked directly: Wine cannot always make the
// links that the flags guard against, so the tests with planted links may skip there.
#include "core/windows/win32/data_files_win32.hpp"

#include <gtest/gtest.h>

namespace pelmor::windows {
namespace {

TEST(DataFileRequestTest, TheTemporaryFileIsMadeNewAndNoOpenFollowsALink) {
  EXPECT_EQ(temporary_file_request().disposition, static_cast<DWORD>(CREATE_NEW));
  const struct {
    const char* name;
    CreateRequest request;
  } cases[] = {{"temporary", temporary_file_request()},
               {"read", shared_read_request()},
               {"append", append_request()},
               {"lock", lock_file_request()}};
  for (const auto& c : cases) {
    EXPECT_NE(c.request.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u) << c.name;
    EXPECT_NE(c.request.disposition, static_cast<DWORD>(CREATE_ALWAYS)) << c.name;
    EXPECT_NE(c.request.disposition, static_cast<DWORD>(TRUNCATE_EXISTING)) << c.name;
  }
  EXPECT_EQ(append_request().access & GENERIC_WRITE, 0u);  // appends only, never overwrites
}

}  // namespace
}  // namespace pelmor::windows
