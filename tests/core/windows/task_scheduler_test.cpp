// The Task Scheduler operations over the simulated machine, with its injected failures.
#include "core/windows/task_scheduler.hpp"

#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows {
namespace {

using sim::SimMachine;

// Runs the Task Scheduler operations against a SimMachine, so folders, tasks and errors come from
// memory rather than from the system. The fixture gives every test its own machine and connects to
// the service on first use. Tests place tasks and folders through scheduler(), plant failures by
// call name and path, call the operation through service(), and then read the scheduler again to
// see what was really stored. The last two tests leave the fixture and build a whole machine from
// a JSON image, checking what was read, what is dumped and which mistakes are named.
constexpr std::uint32_t kNotFound = 0x80070002;
// An HRESULT starting 0x8007 wraps a Win32 code in its low half, so these three stand for 2, 3 and
// 5. The tests compare sometimes the whole value and sometimes only the Win32 part.
constexpr std::uint32_t kPathNotFound = 0x80070003;
constexpr std::uint32_t kAccessDenied = 0x80070005;

// Separators at the end go first, then the cut falls at the last one left. An empty folder part
// becomes the root, so `\Task\\\` gives `\` and `Task`. The folder is otherwise handed back as
// written: `Folder\Task` gains no leading separator and the doubled one in `\A\\B\Task` stays.
TEST(SplitTaskPath, Cases) {
  struct Case {
    std::string_view path;
    std::string_view folder;
    std::string_view name;
  };
  const Case cases[] = {
      {"\\Microsoft\\Windows\\Power Efficiency Diagnostics\\AnalyzeSystem",
       "\\Microsoft\\Windows\\Power Efficiency Diagnostics", "AnalyzeSystem"},
      {"\\Task", "\\", "Task"},
      {"Task", "\\", "Task"},
      {"Folder\\Task", "Folder", "Task"},
      {"\\Task\\", "\\", "Task"},
      {"\\Task\\\\\\", "\\", "Task"},
      {"\\", "\\", ""},
      {"", "\\", ""},
      {"\\\\\\", "\\", ""},
      {"\\A\\\\B\\Task", "\\A\\\\B", "Task"},
      {"\\pelmor\\LaunchAtStartup", "\\pelmor", "LaunchAtStartup"},
  };
  for (const Case& c : cases) {
    const auto [folder, name] = split_task_path(c.path);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

// Each test gets a new fixture object, so tasks, folders and unused faults never leak from one
// test into the next.
class TaskSchedulerTest : public ::testing::Test {
 protected:
  // Connects on the first call and then keeps handing out the same service, so a test may prepare
  // the machine before any connection exists. EXPECT_TRUE is used because ASSERT_TRUE can only
  // stand in a function returning void.
  TaskService& service() {
    if (!service_) {
      auto connected = sim_.machine().task_scheduler().connect();
      EXPECT_TRUE(connected);
      service_ = std::move(*connected);
    }
    return *service_;
  }
  sim::SimTaskScheduler& scheduler() { return sim_.task_scheduler(); }

  SimMachine sim_;
  // Declared after sim_, so it is destroyed before the machine it was connected from.
  std::unique_ptr<TaskService> service_;
};

TEST_F(TaskSchedulerTest, EnsureFolderCreatesMissingFoldersFromTheRootDown) {
  // The path has no leading separator; the folder found at the end reports `\A\B\C` all the same.
  auto folder = ensure_task_folder(service(), "A\\B\\C");
  ASSERT_TRUE(folder) << folder.error().display();
  EXPECT_EQ((*folder)->path(), "\\A\\B\\C");
  EXPECT_EQ(scheduler().folder_paths(), (std::vector<std::string>{"\\A", "\\A\\B", "\\A\\B\\C"}));
}

TEST_F(TaskSchedulerTest, EnsureFolderStopsAtTheFirstFailureAndKeepsWhatItMade) {
  // Only the second of three levels is refused, which shows both that the walk ends there and that
  // the level made before it is not rolled back.
  sim_.add_fault({.call = "task_scheduler.create_folder", .path = "\\A\\B", .code = kAccessDenied});
  auto folder = ensure_task_folder(service(), "\\A\\B\\C");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code(), kAccessDenied);
  // \A came first, so it is there; nothing below the failure was tried.
  EXPECT_EQ(scheduler().folder_paths(), std::vector<std::string>{"\\A"});
}

TEST_F(TaskSchedulerTest, EnsureFolderReturnsAnExistingFolderWithoutCreating) {
  scheduler().add_folder("\\pelmor");
  // The rule names neither a path nor a number of times, so that any creation tried in the loop
  // below would fail. Five successes therefore mean the folder was found each time.
  sim_.add_fault(
      {.call = "task_scheduler.create_folder", .path = {}, .code = kAccessDenied, .times = {}});
  // A missing leading separator, extra ones at either end and a different case all lead to the
  // same folder, which answers with its stored spelling.
  for (std::string_view path : {"\\pelmor", "pelmor", "\\pelmor\\", "\\\\pelmor\\\\", "PELMOR"}) {
    auto folder = ensure_task_folder(service(), path);
    ASSERT_TRUE(folder) << path << ": " << folder.error().display();
    EXPECT_EQ((*folder)->path(), "\\pelmor") << path;
  }
}

TEST_F(TaskSchedulerTest, EnsureFolderOfTheRoot) {
  // An empty path, a blank one and a lone separator all mean the root, which needs no creation.
  for (std::string_view path : {"", "   ", "\\"}) {
    auto folder = ensure_task_folder(service(), path);
    ASSERT_TRUE(folder) << "'" << path << "'";
    EXPECT_EQ((*folder)->path(), "\\");
  }
}

TEST_F(TaskSchedulerTest, EnsureFolderTreatsBothNotFoundCodesAlikeAndOtherCodesAsErrors) {
  // The lookup of a missing folder is made to answer with the path-not-found code, and creation
  // must still follow.
  sim_.add_fault({.call = "task_scheduler.get_folder", .path = "\\X", .code = kPathNotFound});
  ASSERT_TRUE(ensure_task_folder(service(), "\\X"));
  EXPECT_TRUE(scheduler().has_folder("\\X"));

  // Any other lookup error ends the operation. Taking it for a missing folder would lead to a
  // creation, which the check on `\Y` rules out.
  sim_.add_fault({.call = "task_scheduler.get_folder", .path = "\\Y", .code = kAccessDenied});
  auto denied = ensure_task_folder(service(), "\\Y");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code(), kAccessDenied);
  EXPECT_FALSE(scheduler().has_folder("\\Y"));
}

TEST_F(TaskSchedulerTest, RegisteringTwiceLeavesOneTaskWithTheSecondDefinition) {
  auto folder = ensure_task_folder(service(), "\\pelmor");
  ASSERT_TRUE(folder);
  TaskDefinition first;
  first.registration_info.description = "first";
  TaskDefinition second;
  second.registration_info.description = "second";
  second.settings.enabled = false;
  ASSERT_TRUE((*folder)->register_task("Job", first, TaskLogonType::interactive_token));
  // The name differs from the first only in case, so this replaces the task instead of adding one.
  // The task keeps its first spelling: the path still ends in `Job`, not `JOB`.
  auto replaced = (*folder)->register_task("JOB", second, TaskLogonType::s4u);
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)->path(), "\\pelmor\\Job");
  ASSERT_EQ(scheduler().tasks().size(), 1u);
  auto stored = scheduler().task("\\pelmor\\job");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->definition, second);
  // The logon type passed to the call is recorded apart from the definition, whose own principal
  // was left at its default.
  EXPECT_EQ(stored->registered_logon_type, TaskLogonType::s4u);
  // The state follows from the second definition, which has `enabled` set to false.
  EXPECT_EQ(stored->run_info.state, TaskState::disabled);
}

TEST_F(TaskSchedulerTest, RegistrationFailuresNameTheirStep) {
  auto folder = ensure_task_folder(service(), "\\pelmor");
  ASSERT_TRUE(folder);
  using Step = TaskRegistrationError::Step;
  // Pairs the simulated call that is made to fail with the step the error must carry. The three
  // calls are the stages of a single registration.
  const std::pair<std::string, Step> cases[] = {
      {"task_scheduler.new_task", Step::new_task},
      {"task_scheduler.fill_definition", Step::fill},
      {"task_scheduler.register_task", Step::register_task}};
  for (const auto& [call, step] : cases) {
    // The bare Win32 code 5 comes back as the HRESULT 0x80070005, which is what the code check
    // below compares.
    sim_.fail_next(call, 5);
    auto registered = (*folder)->register_task("Job", {}, TaskLogonType::interactive_token);
    ASSERT_FALSE(registered) << call;
    EXPECT_EQ(registered.error().step, step) << call;
    EXPECT_EQ(registered.error().error.code(), kAccessDenied) << call;
  }
  // No failure, not even one in the last stage, leaves a task behind.
  EXPECT_TRUE(scheduler().tasks().empty());
}

TEST_F(TaskSchedulerTest, EnabledStateOfAnAbsentTaskIsNotAnError) {
  // There are three outcomes to keep apart: an error, a success holding an empty optional for an
  // absent task, and a success holding the state. The first check lacks even the folder, the
  // second only the task.
  EXPECT_EQ(task_enabled(service(), "\\Nowhere\\Task").value(), std::optional<bool>());
  scheduler().add_folder("\\Somewhere");
  EXPECT_EQ(task_enabled(service(), "\\Somewhere\\Task").value(), std::optional<bool>());
  // Here false means that no task was there to switch. It is not an error, and the task is not
  // created.
  EXPECT_EQ(set_task_enabled(service(), "\\Nowhere\\Task", true).value(), false);
  EXPECT_TRUE(scheduler().tasks().empty());
}

TEST_F(TaskSchedulerTest, EnabledStateIsReadAndSwitched) {
  // Both the folders on the way and the task come from this one call; an empty definition counts
  // as enabled.
  scheduler().put_task("\\Microsoft\\Windows\\Power Efficiency Diagnostics\\AnalyzeSystem", {});
  const std::string_view path = "\\Microsoft\\Windows\\Power Efficiency Diagnostics\\AnalyzeSystem";
  EXPECT_EQ(task_enabled(service(), path).value(), std::optional<bool>(true));
  // The result says that the task was found and switched, not what its new state is: disabling
  // answers true as well.
  EXPECT_EQ(set_task_enabled(service(), path, false).value(), true);
  EXPECT_EQ(task_enabled(service(), path).value(), std::optional<bool>(false));
  // Switching also moves the reported run state, from ready to disabled and back again.
  EXPECT_EQ(scheduler().task(path)->run_info.state, TaskState::disabled);
  EXPECT_EQ(set_task_enabled(service(), path, true).value(), true);
  EXPECT_EQ(scheduler().task(path)->run_info.state, TaskState::ready);
}

TEST_F(TaskSchedulerTest, EnabledStateErrorsOtherThanNotFoundStayErrors) {
  scheduler().put_task("\\T", {});
  sim_.add_fault({.call = "task_scheduler.get_task", .path = "\\T", .code = kAccessDenied});
  auto read = task_enabled(service(), "\\T");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code(), kAccessDenied);
  // The task is found this time and only the write is refused, so the stored definition must still
  // be enabled afterwards.
  sim_.add_fault({.call = "task_scheduler.put_enabled", .path = "\\T", .code = kAccessDenied});
  auto written = set_task_enabled(service(), "\\T", false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), kAccessDenied);
  EXPECT_TRUE(scheduler().task("\\T")->definition.settings.enabled);
  // The not-found codes of the calls themselves count as an absent task too.
  sim_.add_fault({.call = "task_scheduler.get_task", .path = "\\T", .code = kNotFound});
  // The task does exist; the planted code alone makes the lookup look like an absent task, and the
  // answer is an empty optional.
  EXPECT_EQ(task_enabled(service(), "\\T").value(), std::optional<bool>());
}

TEST_F(TaskSchedulerTest, ConnectFailureIsReported) {
  // The code is given as a full HRESULT here, while the registration test passes the bare 5. Both
  // arrive as kAccessDenied.
  sim_.fail_next("task_scheduler.connect", 0x80070005);
  // Connects directly, since service() expects success and would use the result.
  auto connected = sim_.machine().task_scheduler().connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().code(), kAccessDenied);
}

TEST_F(TaskSchedulerTest, ADeletedTaskAnswersNotFoundThroughAnOldObject) {
  scheduler().put_task("\\F\\T", {});
  // Holds on to the folder and the task object together, so the task can be deleted through one
  // while the other is still alive.
  auto found = get_folder_and_task(service(), "\\F", "T");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->folder->delete_task("T"));
  // The old object answers from the scheduler's present state and not from values remembered when
  // it was found.
  auto enabled = found->task->enabled();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(is_task_not_found(enabled.error()));
  // Deleting the same name again fails, so a caller that doesn't mind an absent task has to check
  // for not-found.
  EXPECT_FALSE(found->folder->delete_task("T"));
  // An emptied folder can go; one that still holds a folder cannot.
  scheduler().add_folder("\\F\\Inner");
  auto root = service().get_folder("\\");
  ASSERT_TRUE(root);
  // The name is relative to the folder the call is made on, here the root. The task is gone by
  // now, so only `Inner` keeps `\F` from being deleted.
  EXPECT_EQ((*root)->delete_folder("F").error().win32_code(), kErrorDirNotEmpty);
  ASSERT_TRUE(found->folder->delete_folder("Inner"));
  EXPECT_TRUE((*root)->delete_folder("F"));
  EXPECT_FALSE(scheduler().has_folder("\\F"));
}

TEST_F(TaskSchedulerTest, ListedPropertiesComeFromTheTaskAndItsRunInformation) {
  TaskDefinition definition;
  // The order here is author, description, date. The texts hold `&`, `<` and `>` so that the XML
  // check further down can see them escaped.
  definition.registration_info = {"Vendor & Co", "Keeps <it> fresh", "2023-04-01T10:00:00"};
  definition.triggers.push_back(TaskTrigger{.type = TaskTriggerType::logon, .id = {}, .user_id = {}, .delay = {}, .start_boundary = {}, .end_boundary = {}});
  definition.triggers.push_back(TaskTrigger{.type = TaskTriggerType::daily, .id = {}, .user_id = {}, .delay = {}, .start_boundary = {}, .end_boundary = {}});
  TaskRunInfo run{.state = TaskState::running,
                  .last_run_time = "1970-01-01T12:00:00",
                  .next_run_time = "2024-03-05T14:07:30",
                  .last_task_result = 0x41303};
  scheduler().put_task("\\Vendor\\Written", definition, run);
  // This task brings its own XML, which must be returned word for word instead of being written
  // from the definition.
  scheduler().put_task("\\Vendor\\Given", definition, {}, "<Task><Author>Given</Author></Task>");

  auto written = get_folder_and_task(service(), "\\Vendor", "written");
  ASSERT_TRUE(written);
  RegisteredTask& task = *written->task;
  // The lookup used `written`; the name comes back as it was stored.
  EXPECT_EQ(task.name().value(), "Written");
  // TaskRegistrationTexts lists the description before the author, the reverse of
  // registration_info above.
  EXPECT_EQ(task.registration_texts(),
            (TaskRegistrationTexts{"Keeps <it> fresh", "Vendor & Co", "2023-04-01T10:00:00"}));
  EXPECT_EQ(task.state().value(), TaskState::running);
  // Times are OLE automation dates, counted in days from 30 December 1899. 1970-01-01 is day
  // 25569, and noon adds one half.
  EXPECT_DOUBLE_EQ(task.last_run_time().value(), 25569.5);
  // 2024-03-05 is day 45356, and 14:07:30 is 50850 of the day's 86400 seconds. That fraction has
  // no exact binary form, hence the tolerance.
  EXPECT_NEAR(task.next_run_time().value(), 45356.0 + (14 * 3600 + 7 * 60 + 30) / 86400.0, 1e-9);
  EXPECT_EQ(task.last_result().value(), 0x41303);
  const std::string xml = task.xml().value();
  // The logon trigger has an element of its own, while the daily one becomes a calendar trigger
  // with a schedule by day.
  for (std::string_view piece :
       {"<Date>2023-04-01T10:00:00</Date>", "<Author>Vendor &amp; Co</Author>",
        "<Description>Keeps &lt;it&gt; fresh</Description>", "<LogonTrigger>",
        "<CalendarTrigger>", "<ScheduleByDay/>"}) {
    EXPECT_NE(xml.find(piece), std::string::npos) << piece << " in " << xml;
  }
  auto given = get_folder_and_task(service(), "\\Vendor", "Given");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->task->xml().value(), "<Task><Author>Given</Author></Task>");
  // With no run information given, the last run time reads as zero and not as an error.
  EXPECT_DOUBLE_EQ(given->task->last_run_time().value(), 0.0);
}

TEST_F(TaskSchedulerTest, SingleCallsFailWhenTold) {
  scheduler().put_task("\\F\\T", {});
  auto found = get_folder_and_task(service(), "\\F", "T");
  ASSERT_TRUE(found);
  for (std::string_view call :
       {"task_scheduler.name", "task_scheduler.xml", "task_scheduler.state",
        "task_scheduler.last_run_time", "task_scheduler.next_run_time",
        "task_scheduler.last_result", "task_scheduler.registration"}) {
    // One rule per property, each bound to this task's path, so every read below meets its own
    // failure and uses it up.
    sim_.add_fault({.call = std::string(call), .path = "\\F\\T", .code = kAccessDenied});
  }
  RegisteredTask& task = *found->task;
  EXPECT_EQ(task.name().error().code(), kAccessDenied);
  EXPECT_EQ(task.xml().error().code(), kAccessDenied);
  EXPECT_EQ(task.state().error().code(), kAccessDenied);
  EXPECT_EQ(task.last_run_time().error().code(), kAccessDenied);
  EXPECT_EQ(task.next_run_time().error().code(), kAccessDenied);
  EXPECT_EQ(task.last_result().error().code(), kAccessDenied);
  // registration_texts has no error to return: a failed read shows as empty texts, which a caller
  // can't tell from a task without any.
  EXPECT_EQ(task.registration_texts(), TaskRegistrationTexts{});
  // Each rule was used by its one call; the next reads answer.
  EXPECT_EQ(task.name().value(), "T");
  EXPECT_EQ(task.state().value(), TaskState::ready);
}

TEST_F(TaskSchedulerTest, ReregisteringSwitchesTheTaskWithItsPrincipalsLogonType) {
  TaskDefinition definition;
  // Set in the principal so that it differs from the usual interactive logon. Registering again
  // must carry it over, or switching the task would change how it logs on.
  definition.principal.logon_type = TaskLogonType::s4u;
  scheduler().put_task("\\F\\T", definition);
  auto folder = service().get_folder("\\F");
  ASSERT_TRUE(folder);
  // Only the case of the name differs; the stored path must still end in `T` afterwards.
  ASSERT_TRUE((*folder)->reregister_enabled("t", false));
  auto task = scheduler().task("\\F\\T");
  EXPECT_FALSE(task->definition.settings.enabled);
  EXPECT_EQ(task->run_info.state, TaskState::disabled);
  EXPECT_EQ(task->registered_logon_type, TaskLogonType::s4u);
  EXPECT_EQ(task->path, "\\F\\T");
  // A refused second registration must leave the earlier one in force, so the task stays disabled.
  sim_.add_fault({.call = "task_scheduler.reregister", .path = "\\F\\T", .code = kAccessDenied});
  EXPECT_EQ((*folder)->reregister_enabled("T", true).error().code(), kAccessDenied);
  EXPECT_FALSE(scheduler().task("\\F\\T")->definition.settings.enabled);
  EXPECT_TRUE(is_task_not_found((*folder)->reregister_enabled("None", true).error()));
}

}  // namespace
}  // namespace pelmor::windows

namespace pelmor::windows {
namespace {

TEST(MachineImageSections, TasksShortcutsProgramAndDialogAnswersRoundTrip) {
  // In this raw string a doubled backslash is JSON's own escape, so `\\Vendor\\Updater` names the
  // task `\Vendor\Updater`.
  const std::string image = R"({
  "scheduled_tasks": {
    "\\Steam Client Update": {
      "enabled": false,
      "author": "Valve",
      "command": "C:\\Steam\\steam.exe"
    },
    "\\Vendor\\Updater": {
      "enabled": true,
      "state": "running",
      "description": "Keeps it current",
      "date": "2023-04-01T10:00:00",
      "xml": "<Task><Triggers><BootTrigger/></Triggers></Task>",
      "command": "C:\\Vendor\\update.exe",
      "arguments": "/quiet",
      "last_run_time": "2024-05-12T03:14:07",
      "next_run_time": "2024-05-13T03:14:07",
      "last_task_result": 267009
    }
  },
  "task_folders": ["\\Empty\\Inner"],
  "files": {
    "C:\\Users\\Player\\Desktop\\Game.lnk": {"shortcut": "D:\\Games\\game.exe"},
    "C:\\Program Files\\pelmor\\pelmor.exe": {"program": true}
  },
  "identity": {"domain": "PC", "account": "Player", "sid": "S-1-5-21-1-1001"},
  "file_dialog": [["C:\\a.txt", "C:\\b.txt"], null]
}
)";
  auto sim = sim::SimMachine::from_image(image);
  ASSERT_TRUE(sim) << sim.error();
  // Tasks read from an image are found without regard to case, as in the fixture's tests.
  auto updater = sim->task_scheduler().task("\\VENDOR\\updater");
  ASSERT_TRUE(updater);
  EXPECT_EQ(updater->run_info.state, TaskState::running);
  EXPECT_EQ(updater->run_info.last_task_result, 267009);
  // The image's flat `command` and `arguments` members become the task's first action.
  EXPECT_EQ(updater->definition.actions.at(0).arguments, "/quiet");
  EXPECT_EQ(updater->definition.registration_info.date, "2023-04-01T10:00:00");
  EXPECT_EQ(updater->xml, "<Task><Triggers><BootTrigger/></Triggers></Task>");
  EXPECT_FALSE(sim->task_scheduler().task("\\Steam Client Update")->definition.settings.enabled);
  // The image lists only `\Empty\Inner`; the parent folder comes into being with it.
  EXPECT_TRUE(sim->task_scheduler().has_folder("\\Empty"));
  // The file marked `program` decides which executable path the machine reports.
  EXPECT_EQ(sim->autostart_host().executable_path(), "C:\\Program Files\\pelmor\\pelmor.exe");
  // A null entry counts as a scripted answer of its own, beside the list of two paths.
  EXPECT_EQ(sim->file_dialog().scripted_left(), 2u);
  const std::string dumped = sim->dump_image();
  auto again = sim::SimMachine::from_image(dumped);
  ASSERT_TRUE(again) << again.error();
  // Compares one dump with the next, not with the hand-written image, whose layout need not match.
  // A value lost on reading a dump would show up here.
  EXPECT_EQ(again->dump_image(), dumped);
  // The closing bracket matters: only the innermost folder is listed, without `\Empty` and without
  // `\Vendor`, which already follows from its task.
  EXPECT_NE(dumped.find("\"task_folders\": [\"\\\\Empty\\\\Inner\"]"), std::string::npos) << dumped;
}

TEST(MachineImageSections, MistakesAreNamed) {
  // Each image has one mistake, paired with a part of the message it must cause. Names are
  // compared as the machine would: `\T` and `\t` are one task, and `C:\Dir\x` and `c:/dir/X` one
  // file, reported in the spelling that came second.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"scheduled_tasks": {"\\T": {"enabled": "yes"}}})", "`enabled` must be true or false"},
      {R"({"scheduled_tasks": {"\\T": {"state": "sleeping"}}})", "unknown state `sleeping`"},
      {R"({"scheduled_tasks": {"\\T": {"colour": "red"}}})", "unknown member `colour`"},
      {R"({"scheduled_tasks": {"\\": {}}})", "has no task name"},
      {R"({"scheduled_tasks": {"\\T": {}, "\\t": {}}})", "listed twice"},
      {R"({"files": {"C:\\x.lnk": {"shortcut": 1}}})", "member `shortcut` has the wrong type"},
      {R"({"files": {"C:\\x": {"program": true, "directory": true}}})",
       "the program's executable must be a file"},
      {R"({"files": {"C:\\x": {"symlink": "C:\\y", "shortcut": ""}}})", "takes only one of"},
      {R"({"files": {"x.lnk": {}}})", "file `x.lnk`: The filename, directory name"},
      {R"({"files": {"C:\\Dir\\x": {}, "c:/dir/X": {"size": 1}}})",
       "file `c:/dir/X`: listed twice"},
      {R"({"shortcuts": {}})", "unknown section `shortcuts`"},
      {R"({"file_dialog": [[1]]})", "must be an array of path lists or null"},
  };
  for (const auto& [image, expected] : cases) {
    auto sim = sim::SimMachine::from_image(image);
    ASSERT_FALSE(sim) << image;
    EXPECT_NE(sim.error().find(expected), std::string::npos) << image << ": " << sim.error();
  }
}

}  // namespace
}  // namespace pelmor::windows
