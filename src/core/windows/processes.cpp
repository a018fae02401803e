#include "core/windows/processes.hpp"

#include "core/base/unicode.hpp"

namespace pelmor::windows {

std::string normalize_process_name(std::string_view name) {
  std::string text(base::trim_white_space(name));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text.ends_with(".exe")) text.resize(text.size() - 4);
  return text;
}

std::optional<std::string> process_walk_failure_text(const ProcessWalk& walk) {
  std::string_view prefix;
  switch (walk.stop) {
    case ProcessWalkStop::complete:
      return std::nullopt;
    case ProcessWalkStop::no_snapshot:
      prefix = "CreateToolhelp32Snapshot failed: ";
      break;
    case ProcessWalkStop::first_entry:
      prefix = "Process32FirstW failed: ";
      break;
    case ProcessWalkStop::next_entry:
      prefix = "Process32NextW failed: ";
      break;
  }
  std::string text(prefix);
  if (walk.error) text += walk.error->display();
  return text;
}

base::Result<std::vector<ProcessEntry>, std::string> list_process_table(Processes& processes) {
  ProcessWalk walk = processes.walk();
  // A table without a readable first entry is an empty picture, not a failure.
  if (walk.stop == ProcessWalkStop::first_entry) return std::vector<ProcessEntry>{};
  if (auto failed = process_walk_failure_text(walk)) return base::Unexpected(std::move(*failed));
  return std::move(walk.entries);
}

base::Result<std::uint32_t, WindowsError> terminate_processes_by_name(Processes& processes,
                                                                      std::string_view name) {
  const std::string wanted = normalize_process_name(name);
  if (wanted.empty()) return 0u;
  auto session = processes.current_session_id();
  if (!session) return base::Unexpected(session.error());
  auto entries = processes.snapshot();
  if (!entries) return base::Unexpected(entries.error());
  std::uint32_t ended = 0;
  for (const ProcessEntry& entry : *entries) {
    if (entry.process_id == 0) continue;  // the idle process is never ours to end
    if (normalize_process_name(entry.exe_file) != wanted) continue;
    if (entry.session_id != *session) continue;
    if (auto terminated = processes.terminate(entry.process_id, 1); !terminated) {
      return base::Unexpected(terminated.error());
    }
    ++ended;
  }
  return ended;
}

}  // namespace pelmor::windows
