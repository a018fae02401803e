#include "features/shell/file_dialog.hpp"

#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::shell {
namespace {

using windows::FilePickRequest;
using windows::sim::SimMachine;

TEST(PickFiles, AnswersTheChosenPathsOrNullWhenCancelled) {
  SimMachine sim;
  sim.file_dialog().script(std::vector<std::string>{"C:\\Games\\a.txt"});
  sim.file_dialog().script(std::nullopt);
  sim.file_dialog().script(std::vector<std::string>{"D:\\One", "D:\\Two"});
  sim.file_dialog().script(std::vector<std::string>{});

  EXPECT_EQ(pick_files(sim.machine(), false, false).value(),
            std::optional(std::vector<std::string>{"C:\\Games\\a.txt"}));
  EXPECT_EQ(pick_files(sim.machine(), false, false).value(), std::nullopt);
  EXPECT_EQ(pick_files(sim.machine(), true, true).value(),
            std::optional(std::vector<std::string>{"D:\\One", "D:\\Two"}));
  // Confirming a multi-selection with nothing in it is an empty list, not a cancel.
  EXPECT_EQ(pick_files(sim.machine(), true, false).value(),
            std::optional(std::vector<std::string>{}));
  EXPECT_EQ(
      sim.file_dialog().requests(),
      (std::vector<FilePickRequest>{{false, false}, {false, false}, {true, true}, {true, false}}));
}

TEST(PickFiles, FailsWithThePlatformErrorAndNeverInventsAChoice) {
  SimMachine sim;
  auto unscripted = pick_files(sim.machine(), false, false);
  ASSERT_FALSE(unscripted);
  EXPECT_EQ(unscripted.error().display(),
            "Operation failed: Failed to open file picker: The simulated file dialog has no "
            "scripted answer (0x80004005)");

  sim.file_dialog().script(std::vector<std::string>{"C:\\kept.txt"});
  sim.fail_next("file_dialog.show", 0x80070005);
  auto denied = pick_files(sim.machine(), false, false);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), core::AppError::operation(
                                "Failed to open file picker: Access is denied. (0x80070005)"));
  // The failed dialog took no answer: the next one gets it.
  EXPECT_EQ(pick_files(sim.machine(), false, false).value(),
            std::optional(std::vector<std::string>{"C:\\kept.txt"}));
}

TEST(FileDialogOptions, AddsWhatTheRequestNeeds) {
  using namespace windows;
  // A picked shortcut comes back as itself in every pick, never as the item it points to.
  constexpr std::uint32_t kBase = kFosForceFileSystem | kFosPathMustExist | kFosNoDereferenceLinks;
  EXPECT_EQ(file_dialog_options(0, {false, false}), kBase | kFosFileMustExist);
  EXPECT_EQ(file_dialog_options(0, {true, false}),
            kBase | kFosFileMustExist | kFosAllowMultiSelect);
  EXPECT_EQ(file_dialog_options(0, {false, true}), kBase | kFosPickFolders);
  EXPECT_EQ(file_dialog_options(0, {true, true}), kBase | kFosPickFolders | kFosAllowMultiSelect);
  // The dialog's own options stay.
  constexpr std::uint32_t kNoChangeDir = 0x8;
  EXPECT_EQ(file_dialog_options(kNoChangeDir, {false, true}),
            kNoChangeDir | kBase | kFosPickFolders);
}

}  // namespace
}  // namespace pelmor::shell
