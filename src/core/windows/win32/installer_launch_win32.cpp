#include <windows.h>
// sddl.h after windows.h: it needs the base types.
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/windows/child_process.hpp"
#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// Protected (nothing inherited from the parent): Administrators and SYSTEM have full control,
// Users read and run (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE); files made inside inherit it.
constexpr wchar_t kInstallerFolderAccess[] =
    L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
constexpr DWORD kInstallerChunk = 1u << 20;

InstallerLaunchError installer_failure(InstallerLaunchStep step, WindowsError error) {
  return InstallerLaunchError{step, std::move(error)};
}

InstallerLaunchError installer_last_error(InstallerLaunchStep step) {
  return installer_failure(step, last_error());
}

class InstallerSecurity {
 public:
  InstallerSecurity() {
    ok_ = ConvertStringSecurityDescriptorToSecurityDescriptorW(
              kInstallerFolderAccess, SDDL_REVISION_1, &descriptor_, nullptr) != FALSE;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~InstallerSecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  InstallerSecurity(const InstallerSecurity&) = delete;
  InstallerSecurity& operator=(const InstallerSecurity&) = delete;

  bool ok() const { return ok_; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

base::Result<void, InstallerLaunchError> write_installer(const std::wstring& path,
                                                         std::string_view package) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Unexpected(installer_last_error(InstallerLaunchStep::write));
  std::size_t done = 0;
  while (done < package.size()) {
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(package.size() - done, kInstallerChunk));
    DWORD written = 0;
    if (!WriteFile(file.get(), package.data() + done, wanted, &written, nullptr)) {
      return Unexpected(installer_last_error(InstallerLaunchStep::write));
    }
    if (written == 0) {
      return Unexpected(installer_failure(InstallerLaunchStep::write,
                                          windows_error(kErrorInvalidParameter)));
    }
    done += written;
  }
  if (!FlushFileBuffers(file.get()) || !file.close()) {
    return Unexpected(installer_last_error(InstallerLaunchStep::write));
  }
  return {};
}

// Opened for reading with read sharing alone, so nobody may write, rename or delete the file while
// the handle is open; every byte is compared with the package.
base::Result<UniqueHandle, InstallerLaunchError> hold_and_compare(const std::wstring& path,
                                                                  std::string_view package) {
  UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!held) return Unexpected(installer_last_error(InstallerLaunchStep::read_back));
  std::vector<char> buffer(kInstallerChunk);
  std::size_t done = 0;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(held.get(), buffer.data(), kInstallerChunk, &read, nullptr)) {
      return Unexpected(installer_last_error(InstallerLaunchStep::read_back));
    }
    if (read == 0) break;
    if (read > package.size() - done ||
        std::memcmp(buffer.data(), package.data() + done, read) != 0) {
      return Unexpected(installer_failure(InstallerLaunchStep::differs, windows_error(13)));
    }
    done += read;
  }
  if (done != package.size()) {
    return Unexpected(installer_failure(InstallerLaunchStep::differs, windows_error(13)));
  }
  return held;
}

base::Result<void, InstallerLaunchError> start_installer(const LaunchedInstaller& launched) {
  auto application = to_wide(launched.program);
  auto line = to_wide(build_child_command_line(launched.program, launched.arguments));
  auto folder = to_wide(launched.folder);
  if (!application || !line || !folder) {
    return Unexpected(installer_failure(InstallerLaunchStep::start, invalid_text_error()));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application->c_str(), line->data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder->c_str(), &startup, &process)) {
    return Unexpected(installer_last_error(InstallerLaunchStep::start));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

class Win32InstallerLaunch final : public InstallerLaunch {
 public:
  base::Result<LaunchedInstaller, InstallerLaunchError> launch(
      const InstallerLaunchRequest& request) override {
    auto kind = checked_installer_request(request);
    if (!kind) return Unexpected(kind.error());
    const auto name = fresh_installer_folder_name();
    if (!name) {
      return Unexpected(installer_failure(InstallerLaunchStep::create_folder,
                                          windows_error(0x80004005)));
    }
    LaunchedInstaller launched;
    launched.kind = *kind;
    launched.folder = installer_join(request.parent, *name);
    launched.path = installer_join(launched.folder, installer_file_name(*kind));
    if (*kind == InstallerPackageKind::msi) {
      launched.program = request.msiexec;
      launched.arguments = msiexec_arguments(launched.path);
    } else {
      launched.program = launched.path;
    }
    auto folder = to_wide(launched.folder);
    auto path = to_wide(launched.path);
    if (!folder || !path) {
      return Unexpected(
          installer_failure(InstallerLaunchStep::create_folder, invalid_text_error()));
    }

    InstallerSecurity security;
    if (!security.ok()) return Unexpected(installer_last_error(InstallerLaunchStep::create_folder));
    if (!CreateDirectoryW(folder->c_str(), security.attributes())) {
      return Unexpected(installer_last_error(InstallerLaunchStep::create_folder));
    }
    // What a failed launch wrote goes again, so nothing half-made is left to be started later.
    const auto discard = [&](InstallerLaunchError error) {
      DeleteFileW(path->c_str());
      RemoveDirectoryW(folder->c_str());
      return Unexpected(std::move(error));
    };
    if (auto written = write_installer(*path, request.package); !written) {
      return discard(written.error());
    }
    auto held = hold_and_compare(*path, request.package);
    if (!held) return discard(held.error());
    if (auto started = start_installer(launched); !started) {
      held->reset();
      return discard(started.error());
    }
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(*held));
    return launched;
  }

 private:
  std::mutex mutex_;
  // The read handles of the packages started, closed when the facility goes.
  std::vector<UniqueHandle> held_;
};

}  // namespace

std::unique_ptr<InstallerLaunch> make_installer_launch() {
  return std::make_unique<Win32InstallerLaunch>();
}

}  // namespace pelmor::windows::win32
