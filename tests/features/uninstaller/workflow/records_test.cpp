// The workflow's records as they cross the bridge and lie in the workflow file: one golden form
// of each, and the reading rules of the file.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"
#include "features/uninstaller/applications/workflow_records.hpp"

namespace pelmor::uninstaller {
namespace {

// Pins the JSON text of the workflow records from both sides: what the writer emits, character for
// character, and what the reader accepts or refuses. One filled-in snapshot feeds the writing
// test, which also sends it through the indented file form and back to compare it with the
// original. The reading rules are a table of hand-built texts, each paired with a fragment of its
// expected error or with none. The last test covers records given as arrays, where position stands
// in for the key.
UninstallWorkflowSnapshot sample_snapshot() {
  UninstallWorkflowSnapshot snapshot;
  snapshot.job_id = "0b5c4f0e-7c1a-4d2e-9f3a-1b2c3d4e5f60";
  snapshot.target = {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zeta",
                     "Zeta Forge"};
  snapshot.stage = UninstallWorkflowStage::kUninstalling;
  // The original process 4100 appears again in its own child list, so the golden text shows that
  // the list is written as it stands.
  snapshot.process_info =
      UninstallProcessInfo{4100, false, "Zeta Forge", "unins000.exe", {4100, 4101}};
  snapshot.progress_step = 1;
  snapshot.total_steps = 3;
  snapshot.status_text = "Running uninstaller";
  return snapshot;
}

TEST(WorkflowRecords, GoldenWireForms) {
  UninstallWorkflowSnapshot snapshot = sample_snapshot();
  // Comparing the whole text fixes key order too, and shows that an empty list is written as []
  // and an unset error as null instead of being left out.
  EXPECT_EQ(
      *json::to_text(snapshot),
      R"({"jobId":"0b5c4f0e-7c1a-4d2e-9f3a-1b2c3d4e5f60","target":{"id":"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zeta","name":"Zeta Forge"},"stage":"uninstalling","processInfo":{"originalProcessId":4100,"isComplete":false,"softwareName":"Zeta Forge","processName":"unins000.exe","childProcesses":[4100,4101]},"leftoverItems":[],"error":null,"progressStep":1,"totalSteps":3,"statusText":"Running uninstaller","isTerminal":false,"hadLeftoverItems":false})");
  EXPECT_EQ(*json::to_text(UninstallWorkflowUpdatedEvent{}), R"({"snapshot":null})");
  snapshot.process_info.reset();
  snapshot.stage = UninstallWorkflowStage::kScanningLeftovers;
  EXPECT_EQ(*json::to_text(snapshot.stage), R"("scanningLeftovers")");

  UninstallMonitorSnapshot monitor;
  monitor.software_id = "id";
  monitor.software_name = "Zeta Forge";
  monitor.initial_processes = {4, 300, 1024};
  monitor.started_at_unix_ms = 1704067200000;
  monitor.child_pids = {9, 7};
  // A new sample is taken because the local snapshot has lost its process info by now; this way
  // the round trip carries that part as well.
  PersistedUninstallWorkflowSnapshot persisted{sample_snapshot(), monitor};
  const std::string file = *json::to_indented_text(persisted);
  // The snapshot's keys at the top, the tracking entry last, two-space indentation.
  EXPECT_TRUE(
      file.starts_with("{\n  \"jobId\": \"0b5c4f0e-7c1a-4d2e-9f3a-1b2c3d4e5f60\",\n  \"target\""))
      << file;
  // The indentation is part of the check: two spaces put monitorSnapshot at the top level, four
  // put softwareId inside it.
  EXPECT_NE(file.find("\n  \"monitorSnapshot\": {\n    \"softwareId\": \"id\""), std::string::npos);
  EXPECT_NE(file.find("\"lastNoProcessUnixMs\": null"), std::string::npos);
  // The snapshot's fields are merged into the top level, so no key of that name may appear. The
  // opening quote keeps monitorSnapshot from matching.
  EXPECT_EQ(file.find("\"snapshot\""), std::string::npos);
  auto back = json::from_text<PersistedUninstallWorkflowSnapshot>(file);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, persisted);
}

struct FileCase {
  std::string_view name;
  std::string text;
  std::string_view error;  // empty: reads
};

TEST(WorkflowRecords, WorkflowFileReadingRules) {
  // A fragment without braces that leaves out statusText, processInfo, error and monitorSnapshot,
  // so that each case can add or omit them.
  const std::string base =
      R"("jobId":"j","target":{"id":"i","name":"n"},"stage":"complete","leftoverItems":[],"progressStep":0,"totalSteps":0,"isTerminal":true,"hadLeftoverItems":false)";
  // Left without its closing brace so that a case can append more keys before ending the object.
  const std::string with_status = "{" + base + R"(,"statusText":"Uninstall complete")";
  // Replacement cases edit a copy of the fragment, and the count must equal the length of the text
  // replaced: 8 for complete, 16 for "progressStep":0. The step 4294967296 is 2^32, one more than
  // an unsigned 32-bit field can hold.
  const FileCase cases[] = {
      {"optional keys absent", with_status + "}", ""},
      {"unknown keys ignored", with_status + R"(,"later":1})", ""},
      {"status text missing", "{" + base + "}", "missing field `statusText`"},
      {"nested snapshot", R"({"snapshot":)" + with_status + "}}", "missing field `jobId`"},
      {"empty object", "{}", "missing field `jobId`"},
      {"not an object", "[]", "struct PersistedUninstallWorkflowSnapshot"},
      {"repeated monitor", with_status + R"(,"monitorSnapshot":null,"monitorSnapshot":null})",
       "duplicate field `monitorSnapshot`"},
      {"unknown stage",
       "{" + std::string(base).replace(base.find("complete"), 8, "done") + R"(,"statusText":"x"})",
       "unknown variant `done`"},
      {"monitor as array",
       with_status + R"(,"monitorSnapshot":["i","n",[4],null,5,[],[],null,null,null]})", ""},
      {"monitor without childPids",
       with_status +
           R"(,"monitorSnapshot":{"softwareId":"i","softwareName":"n","initialProcesses":[],"startedAtUnixMs":1,"relatedPids":[]}})",
       "missing field `childPids`"},
      {"step beyond 32 bits",
       "{" +
           std::string(base).replace(base.find("\"progressStep\":0"), 16,
                                     "\"progressStep\":4294967296") +
           R"(,"statusText":"x"})",
       "invalid value"},
  };
  for (const FileCase& c : cases) {
    auto read = json::from_text<PersistedUninstallWorkflowSnapshot>(std::string(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error().message);
      // EXPECT_TRUE does not stop the test, so a failed read must not be dereferenced here.
      if (read) {
        EXPECT_FALSE(read->snapshot.process_info) << c.name;
        EXPECT_FALSE(read->snapshot.error) << c.name;
      }
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos)
          << c.name << ": " << read.error().message;
    }
  }
}

TEST(WorkflowRecords, ProcessInfoAndCleanupItemArrayForms) {
  auto info = json::from_text<UninstallProcessInfo>(R"([7,false,"A","a.exe",[1,2]])");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->child_processes, (std::vector<std::uint32_t>{1, 2}));
  // The array form has no optional tail: four of the five elements are refused.
  EXPECT_FALSE(json::from_text<UninstallProcessInfo>(R"([7,false,"A","a.exe"])"));
  auto item = json::from_text<CleanupItem>(R"(["p","n","file",true,3,"Low",[]])");
  ASSERT_TRUE(item);
  auto short_item = json::from_text<CleanupItem>(R"(["p","n","file"])");
  ASSERT_FALSE(short_item);
  EXPECT_NE(short_item.error().message.find("struct CleanupItem with 7 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace pelmor::uninstaller
