// The real file-open dialog set up as a pick sets it up, read back without showing it: it needs a
// display even unshown, so it runs with the shell's tests.
#include <gtest/gtest.h>

#include "core/windows/file_dialog.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows {
namespace {

// What the dialog itself reports holding: what the request needs and, in every pick, a picked
// shortcut kept as itself rather than the item it points to.
TEST(RealFileDialog, EveryPickKeepsAPickedShortcutAsItself) {
  for (const FilePickRequest request :
       {FilePickRequest{false, false}, FilePickRequest{true, false}, FilePickRequest{false, true},
        FilePickRequest{true, true}}) {
    auto options = win32::file_dialog_prepared_options(request);
    ASSERT_TRUE(options) << options.error().display();
    EXPECT_NE(*options & kFosNoDereferenceLinks, 0u) << request.multiple << request.directory;
    EXPECT_EQ(*options & file_dialog_options(0, request), file_dialog_options(0, request));
  }
}

}  // namespace
}  // namespace pelmor::windows
