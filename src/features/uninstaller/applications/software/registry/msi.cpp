/*
 * Completes one raw uninstall entry into a finished record. build_installed_software starts the
 * icon on a helper thread, resolves the install folder and icon path meanwhile, and only then
 * collects the image, so the slow work overlaps. The texts of a machine-wide entry are filtered
 * first, and the later steps read the filtered views rather than the entry. The Windows Installer
 * is queried only where the registry texts lead to no usable folder or icon. Icon extraction and
 * folder measuring are both skipped in quick mode or once the scan's deadline has passed.
 */
#include "features/uninstaller/applications/software/registry/msi.hpp"

#include <memory>
#include <system_error>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/runtime/helper_thread.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/applications/uninstall_string.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kMsiLogTarget = "pelmor::uninstaller::installed_software";

// The icon of an entry, extracted on the scan's helper thread while the scan goes on with the
// entry, then awaited at most kIconWait on the runtime's clock. A late answer lands in the slot
// the job shares and goes with it.
class MsiIconRequest {
 public:
  // Settles the icon on the calling thread when it can, and otherwise hands the work to the
  // helper. The name serves only the log line of a failed start.
  MsiIconRequest(runtime::HelperThread& helper, std::shared_ptr<windows::Machine> machine,
                 windows::FileSystem& files, bool machine_wide, std::string display_icon,
                 std::string uninstall_string, std::string_view name)
      : helper_(helper), slot_(std::make_shared<std::optional<std::string>>()) {
    // An icon the facility already holds needs no helper: reading it cannot hang.
    const SoftwareEntryEnvironment environment(*machine, machine_wide);
    if (auto known = known_software_icon(*machine, environment.get(), files, display_icon,
                                         uninstall_string)) {
      // The outer optional being set means the question is settled, even when the inner one says
      // there is no icon.
      known_ = std::move(*known);
      return;
    }
    try {
      // The job owns copies of its texts and shares the machine and the slot, because it may still
      // run after this request has been destroyed. Capturing a view or a reference here would
      // leave it dangling.
      helper_.start([slot = slot_, machine = std::move(machine), machine_wide,
                     display_icon = std::move(display_icon),
                     uninstall_string = std::move(uninstall_string)] {
        // The job builds its own environment, since the constructor's one lives on the caller's
        // stack. It is not given `files` either, as the entry's kept answers belong to one thread.
        const SoftwareEntryEnvironment own(*machine, machine_wide);
        *slot = extract_software_icon(*machine, own.get(), display_icon, uninstall_string);
      });
      // Set only once start has returned, so take() does not wait for a job that was never begun.
      started_ = true;
    } catch (const std::system_error& error) {
      // Failing to get a thread costs the entry its image and nothing more; the record is still
      // built.
      PELMOR_LOG_WARN(kMsiLogTarget, "Failed to start the icon thread of an application",
                      log::field("name", std::string(name)), log::field("error", error.what()));
    }
  }

  // Call it once, as it moves the answer out. The slot is read only after wait_for reports
  // completion; after a timeout the job may still be writing to it. No icon, no thread and a
  // timeout all give the same empty result.
  std::optional<std::string> take() {
    if (known_) return std::move(*known_);
    if (!started_ || !helper_.wait_for(kIconWait)) return std::nullopt;
    return std::move(*slot_);
  }

 private:
  // The answer of extract_software_icon when it can be given from the icons already extracted.
  static std::optional<std::optional<std::string>> known_software_icon(
      windows::Machine& machine, windows::Environment& environment, windows::FileSystem& files,
      std::string_view display_icon, std::string_view uninstall_string) {
    // Follows the same choices in the same order as extract_software_icon, so a change to one has
    // to be made in the other.
    if (!base::trim_white_space(display_icon).empty()) {
      if (is_remote_or_device_path(windows::parse_icon_location(display_icon).path)) {
        return std::optional<std::string>();
      }
      auto kept = machine.icons().kept_icon_png(display_icon);
      // An empty outer value means the icon has not been asked for yet and the helper must do it.
      // An empty inner value is a kept "no icon", which is a full answer.
      if (!kept) return std::nullopt;
      return *kept ? std::optional<std::string>(std::move(**kept)) : std::optional<std::string>();
    }
    if (base::trim_white_space(uninstall_string).empty()) return std::optional<std::string>();
    const std::string program = extract_command_path(environment, uninstall_string);
    auto kept = machine.icons().kept_icon_png(program);
    if (!kept) return std::nullopt;
    SoftwarePathContext context{environment, files};
    // A kept image is not enough here: the program must still exist, as extract_software_icon
    // would demand.
    if (!*kept || !software_path_exists(context, program)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(**kept));
  }

  runtime::HelperThread& helper_;
  std::shared_ptr<std::optional<std::string>> slot_;
  std::optional<std::optional<std::string>> known_;
  bool started_ = false;
};

// Inclusive: a time equal to the deadline still counts as within it.
bool msi_clock_within(const base::Clock& clock, const SoftwareScanOptions& options) {
  return clock.mono_now() <= options.deadline;
}

// The text, or "" when it belongs to a machine-wide entry and names a variable the machine gives
// no value: left as written it could name a folder the user made ("C:\%NAME%\...").
std::string msi_usable_text(windows::Machine& machine, bool machine_wide, std::string text) {
  if (!machine_wide || text.find('%') == std::string::npos) return text;
  return windows::expand_machine_strings(machine, text) ? std::move(text) : std::string();
}

// The texts of an entry the rules read. Of a machine-wide entry, a text naming a variable without
// a machine value is read as absent, and such an uninstall string or install location makes the
// record unusable: what it names would come from the user's values.
struct MsiEntryTexts {
  // These views point into the entry's strings, so the entry must outlive them.
  std::string_view uninstall_string;
  std::string_view install_location;
  std::string_view display_icon;
  bool usable = true;
};

// For a machine-wide entry, an install location of "C:\%NAME%\App" with no machine value for NAME
// becomes empty and clears `usable`. The same text as a display icon becomes empty too but leaves
// `usable` set.
MsiEntryTexts msi_entry_texts(windows::Machine& machine, bool machine_wide,
                              const UninstallRegistryEntry& entry) {
  MsiEntryTexts texts{entry.uninstall_string, entry.install_location, entry.display_icon};
  if (!machine_wide) return texts;
  std::string_view* fields[] = {&texts.uninstall_string, &texts.install_location,
                                &texts.display_icon};
  // Runs parallel to `fields`; the test on the index below relies on the icon being last in both.
  std::string_view names[] = {"UninstallString", "InstallLocation", "DisplayIcon"};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (fields[i]->find('%') == std::string_view::npos) continue;
    // The expansion is only a test. Its result is dropped and the text stays as written, to be
    // expanded later in the entry's environment.
    auto expanded = windows::expand_machine_strings(machine, *fields[i]);
    if (expanded) continue;
    PELMOR_LOG_DEBUG(kMsiLogTarget, "Machine-wide uninstall text without a machine value",
                     log::field("name", entry.name), log::field("value", std::string(names[i])),
                     log::field("error", expanded.error().display()));
    *fields[i] = {};
    // The icon only shows: the record stays usable without it.
    if (i < 2) texts.usable = false;
  }
  return texts;
}

}  // namespace

// A failed query and an empty property both come back as "". Trailing NULs are cut before the
// trim, so that white space in front of them is at the end when the trim looks.
std::string query_msi_product_property(windows::WindowsInstaller& installer,
                                       std::string_view product_code, std::string_view property) {
  auto answer = installer.product_info(product_code, property);
  if (!answer) return {};
  std::string_view text = *answer;
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return std::string(base::trim_white_space(text));
}

// A display icon that is not blank decides alone: if it is remote or yields no image, the
// uninstall command's program is not tried.
std::optional<std::string> extract_software_icon(windows::Machine& machine,
                                                 windows::Environment& environment,
                                                 std::string_view display_icon,
                                                 std::string_view uninstall_string) {
  if (!base::trim_white_space(display_icon).empty()) {
    if (is_remote_or_device_path(windows::parse_icon_location(display_icon).path)) {
      return std::nullopt;
    }
    auto icon = machine.icons().extract_icon_png(display_icon);
    if (icon) return std::move(*icon);
    return std::nullopt;
  }
  if (base::trim_white_space(uninstall_string).empty()) return std::nullopt;
  const std::string program = extract_command_path(environment, uninstall_string);
  // Asks the machine's file system rather than the entry's, because this also runs on the helper
  // thread.
  SoftwarePathContext context{environment, machine.file_system()};
  if (!software_path_exists(context, program)) return std::nullopt;
  auto icon = machine.icons().extract_icon_png(program);
  if (icon) return std::move(*icon);
  return std::nullopt;
}

// Running out of time discards the partial sum, while reaching the file limit keeps it: a folder
// of 60,000 files gives the size of the first 50,000 met.
std::optional<std::uint64_t> measure_folder_size(const SoftwarePathContext& context,
                                                 const base::Clock& clock, std::string_view folder,
                                                 std::chrono::nanoseconds budget) {
  if (is_remote_or_device_path(folder)) return std::nullopt;
  // Links are not followed, so a folder that is itself a link shows up as one and is refused.
  auto metadata = context.files.metadata(folder, windows::LinkMode::no_follow);
  if (!metadata || !metadata->is_directory() || metadata->is_reparse_point() ||
      !is_acceptable_install_dir(folder)) {
    return std::nullopt;
  }
  const base::MonoTime end = clock.mono_now() + budget;
  std::uint64_t total = 0;
  std::uint64_t files = 0;
  // Folders wait on an explicit stack, so a deep tree does not deepen the call stack.
  std::vector<std::string> pending{std::string(folder)};
  while (!pending.empty() && files < kFolderSizeFileLimit) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    auto entries = context.files.list_directory(current);
    // A folder that cannot be listed adds nothing, and the walk goes on with the others.
    if (!entries) continue;
    for (const windows::DirectoryEntry& entry : *entries) {
      // Checked for each entry, so one huge folder cannot overrun the budget by its whole length.
      if (clock.mono_now() > end) return std::nullopt;
      // A link could lead out of the folder or back to a parent, counting foreign files or
      // looping.
      if (entry.is_name_surrogate() || (entry.attributes & windows::kAttributeReparsePoint) != 0) {
        continue;
      }
      if (entry.is_directory()) {
        if (!entry.name_replaced && (entry.name.starts_with('.') || entry.name == "node_modules" ||
                                     entry.name == "__pycache__")) {
          continue;
        }
        pending.push_back(windows::path_join(current, entry.name));
        continue;
      }
      if (entry.name_replaced) continue;
      total += entry.size;
      // The size is added before the limit is tested, so the last permitted file is counted. The
      // break leaves only this listing; the outer condition then ends the walk.
      if (++files >= kFolderSizeFileLimit) break;
    }
  }
  if (files >= kFolderSizeFileLimit) {
    PELMOR_LOG_DEBUG(kMsiLogTarget, "Folder size walk stopped at its file limit",
                     log::field("folder", std::string(folder)),
                     log::field("count", static_cast<std::int64_t>(files)));
  }
  // Zero bytes is reported as no answer, in line with the record, where a size of 0 means unknown.
  if (total == 0) return std::nullopt;
  return total;
}

InstalledSoftware build_installed_software(const SoftwareScanMachine& scan,
                                           const UninstallRegistryEntry& entry,
                                           const SoftwareScanOptions& options) {
  windows::Machine& machine = *scan.machine;
  windows::FileSystem& files =
      scan.entry_files != nullptr ? *scan.entry_files : machine.file_system();
  const SoftwareEntryEnvironment entry_environment(machine, scan.machine_wide);
  windows::Environment& environment = entry_environment.get();
  SoftwarePathContext context{environment, files};
  const MsiEntryTexts texts = msi_entry_texts(machine, scan.machine_wide, entry);
  // The icon is extracted while the folder and the icon file are resolved.
  std::optional<runtime::HelperThread> own_helper;
  // Declared after the entry's own helper because it refers to it, and so is destroyed first.
  std::optional<MsiIconRequest> icon_request;
  if (!options.quick && msi_clock_within(scan.clock, options)) {
    runtime::HelperThread* helper = scan.icon_helper;
    if (helper == nullptr) helper = &own_helper.emplace();
    // The texts are copied into strings because the job may outlive the entry they point into.
    icon_request.emplace(*helper, scan.machine, files, scan.machine_wide,
                         std::string(texts.display_icon), std::string(texts.uninstall_string),
                         entry.name);
  }
  InstalledSoftware record;
  record.id = entry.id;
  record.name = entry.name;
  record.publisher = clean_publisher(entry.publisher);
  record.version = entry.version;
  record.install_date = entry.install_date;
  record.uninstall_string = entry.uninstall_string;
  record.system_component = entry.system_component;

  // The first pass leaves out the installer's folder, so the installer is not queried when the
  // registry texts already give one.
  record.location = resolve_install_location(context, texts.install_location,
                                             texts.uninstall_string, texts.display_icon, "");
  if (record.location.empty() && entry.product_code) {
    const std::string reported =
        msi_usable_text(machine, scan.machine_wide,
                        query_msi_product_property(machine.windows_installer(), *entry.product_code,
                                                   "InstallLocation"));
    const std::string candidate = location_from_text(context, reported);
    if (!candidate.empty()) {
      // The three registry texts gave nothing a moment ago, so this pass normally falls through to
      // the candidate.
      record.location = resolve_install_location(
          context, texts.install_location, texts.uninstall_string, texts.display_icon, candidate);
    }
  }

  // The installer's icon ranks before the uninstall command's program, so it is asked as soon
  // as the display icon gives nothing: for a Windows Installer entry that program is msiexec.
  record.icon_path = resolve_icon_path(environment, texts.display_icon, texts.uninstall_string, "");
  // Tests the cleaned display icon, not the raw one: a remote path cleans to nothing and still
  // lets the installer's icon in.
  if (entry.product_code && clean_icon_text(environment, texts.display_icon).empty()) {
    std::string icon =
        msi_usable_text(machine, scan.machine_wide,
                        query_msi_product_property(machine.windows_installer(), *entry.product_code,
                                                   "ProductIcon"));
    if (!icon.empty()) {
      auto expanded = windows::expand_environment_strings(environment, icon);
      if (expanded) icon = std::move(*expanded);
      // An icon file that does not exist is dropped, which keeps the path already taken from the
      // uninstall command.
      if (!software_path_exists(context, icon)) icon.clear();
    }
    if (!icon.empty()) {
      record.icon_path =
          resolve_icon_path(environment, texts.display_icon, texts.uninstall_string, icon);
    }
  }

  // Collected only now, so the time spent on the folder and icon path has already run alongside
  // the extraction.
  if (icon_request) record.icon_data = icon_request->take();

  // A size from the registry wins even when it is 0. Otherwise the deadline is tested again, since
  // the wait for the icon may have used it up.
  if (entry.estimated_size) {
    record.size = *entry.estimated_size;
  } else if (!options.quick && !record.location.empty() && msi_clock_within(scan.clock, options)) {
    record.size =
        measure_folder_size(context, scan.clock, record.location, kFolderSizeBudget).value_or(0);
  }

  const std::string own_windows_folder =
      scan.windows_folder != nullptr ? std::string() : windows_folder(machine.known_folders());
  // Needs the resolved location, so it must follow the folder steps above.
  record.is_protected = is_protected_software(
      scan.windows_folder != nullptr ? *scan.windows_folder : own_windows_folder, record.name,
      record.location, entry.system_component, entry.no_remove);
  // Judges the uninstall string as written, and `usable` comes first so that a text needing the
  // user's values is refused without being parsed.
  record.is_valid = texts.usable && is_valid_uninstall_string(context, record.uninstall_string);
  return record;
}

}  // namespace pelmor::uninstaller
