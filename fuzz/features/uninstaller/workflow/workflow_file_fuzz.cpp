// Any bytes as the uninstall workflow file: they read as a stored workflow or are refused, and
// what reads writes back as a file that reads as the same workflow and writes the same text. A
// mismatch aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "features/uninstaller/applications/workflow_records.hpp"

namespace {

using pelmor::uninstaller::PersistedUninstallWorkflowSnapshot;
using pelmor::uninstaller::UninstallWorkflowUpdatedEvent;

[[noreturn]] void workflow_file_mismatch(std::string_view what, const std::string& a,
                                         const std::string& b) {
  std::fprintf(stderr, "%.*s\n--- first\n%s\n--- second\n%s\n", static_cast<int>(what.size()),
               what.data(), a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = pelmor::json;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = json::from_text<PersistedUninstallWorkflowSnapshot>(input);
  if (!read) return 0;
  auto written = json::to_indented_text(*read);
  if (!written) workflow_file_mismatch("a read workflow does not write", std::string(input), "");
  auto again = json::from_text<PersistedUninstallWorkflowSnapshot>(*written);
  if (!again)
    workflow_file_mismatch("a written workflow does not read", *written, again.error().message);
  if (!(*again == *read))
    workflow_file_mismatch("the workflow read back differs", std::string(input), *written);
  auto rewritten = json::to_indented_text(*again);
  if (!rewritten || *rewritten != *written) {
    workflow_file_mismatch("the file writes differently", *written, rewritten ? *rewritten : "");
  }
  // The event the restore announces carries the same snapshot.
  auto event = json::to_text(UninstallWorkflowUpdatedEvent{read->snapshot});
  if (!event) workflow_file_mismatch("the event does not write", *written, "");
  auto payload = json::from_text<UninstallWorkflowUpdatedEvent>(*event);
  if (!payload || !payload->snapshot || !(*payload->snapshot == read->snapshot)) {
    workflow_file_mismatch("the event reads back differently", *written, *event);
  }
  return 0;
}
