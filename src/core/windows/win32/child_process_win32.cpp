#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>

#include "core/windows/command_line.hpp"
#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

struct Win32UserToken final : UserToken {
  UniqueHandle token;
};

// The null device, inheritable, for a child's standard handles that lead nowhere.
base::Result<UniqueHandle, WindowsError> open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr));
  if (!device) return Unexpected(last_error());
  return device;
}

// A pipe whose write end the child inherits; the read end stays ours alone.
base::Result<std::pair<UniqueHandle, UniqueHandle>, WindowsError> open_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle read;
  UniqueHandle write;
  if (!CreatePipe(read.out(), write.out(), &inherit, 0)) return Unexpected(last_error());
  if (!SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0)) return Unexpected(last_error());
  return std::pair{std::move(read), std::move(write)};
}

// Reads the pipe to its end; the child closing its end is the normal end.
DWORD read_all(HANDLE pipe, std::string& out) {
  std::array<char, 4096> chunk;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) {
      DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE ? ERROR_SUCCESS : error;
    }
    if (read == 0) return ERROR_SUCCESS;
    out.append(chunk.data(), read);
  }
}

// Starts a child that inherits exactly `inherited` (its standard handles) and nothing else.
base::Result<PROCESS_INFORMATION, WindowsError> create_with_handles(
    std::string_view program, std::string_view line, DWORD flags, HANDLE input, HANDLE output,
    HANDLE error, const std::optional<std::string>& folder = std::nullopt) {
  std::optional<std::wstring> wide_folder;
  if (folder) {
    auto converted = to_wide(*folder);
    if (!converted) return Unexpected(converted.error());
    wide_folder = std::move(*converted);
  }
  auto application = to_wide(program);
  if (!application) return Unexpected(application.error());
  auto command_line = to_wide(line);
  if (!command_line) return Unexpected(command_line.error());

  std::array<HANDLE, 3> inherited{input, output, error};
  std::size_t handle_count = output == error ? 2 : 3;
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::byte> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return Unexpected(last_error());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } guard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 handle_count * sizeof(HANDLE), nullptr, nullptr)) {
    return Unexpected(last_error());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application->c_str(), command_line->data(), nullptr, nullptr, TRUE,
                      flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      wide_folder ? wide_folder->c_str() : nullptr, &startup.StartupInfo,
                      &process)) {
    return Unexpected(last_error());
  }
  return process;
}

class Win32WatchedProcess final : public WatchedProcess {
 public:
  Win32WatchedProcess(PROCESS_INFORMATION started)
      : process_(started.hProcess), thread_(started.hThread), id_(started.dwProcessId) {}

  std::uint32_t process_id() const override { return id_; }

  base::Result<std::optional<std::int32_t>, WindowsError> exit_code() override {
    const DWORD waited = WaitForSingleObject(process_.get(), 0);
    if (waited == WAIT_TIMEOUT) return std::optional<std::int32_t>();
    if (waited != WAIT_OBJECT_0) return Unexpected(last_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return Unexpected(last_error());
    return std::optional<std::int32_t>(static_cast<std::int32_t>(code));
  }

 private:
  UniqueHandle process_;
  UniqueHandle thread_;
  std::uint32_t id_;
};

// This program's standard input as an inheritable copy, or the null device when it has none.
base::Result<UniqueHandle, WindowsError> inheritable_standard_input() {
  HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
  if (own != nullptr && own != INVALID_HANDLE_VALUE) {
    UniqueHandle copy;
    if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), copy.out(), 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      return copy;
    }
  }
  return open_null_device(GENERIC_READ);
}

class Win32ChildProcesses final : public ChildProcesses {
 public:
  base::Result<ProcessOutput, WindowsError> run(
      std::string_view program, const std::vector<std::string>& arguments, bool hide_window,
      std::optional<std::chrono::milliseconds> time_limit) override {
    auto input = open_null_device(GENERIC_READ);
    if (!input) return Unexpected(input.error());
    auto out_pipe = open_pipe();
    if (!out_pipe) return Unexpected(out_pipe.error());
    auto err_pipe = open_pipe();
    if (!err_pipe) return Unexpected(err_pipe.error());
    auto& [out_read, out_write] = *out_pipe;
    auto& [err_read, err_write] = *err_pipe;

    // With a limit the child starts suspended and goes into a job of its own before it runs, so
    // that ending it at the limit also ends whatever it started, the other writers of our pipes.
    DWORD flags = hide_window ? CREATE_NO_WINDOW : 0;
    UniqueHandle job;
    if (time_limit) {
      job = UniqueHandle(CreateJobObjectW(nullptr, nullptr));
      if (!job) return Unexpected(last_error());
      flags |= CREATE_SUSPENDED;
    }
    auto started = create_with_handles(program, build_child_command_line(program, arguments), flags,
                                       input->get(), out_write.get(), err_write.get());
    // The child holds its own copies; ours must go, or the reads would never see the end.
    input->reset();
    out_write.reset();
    err_write.reset();
    if (!started) return Unexpected(started.error());
    UniqueHandle process(started->hProcess);
    UniqueHandle thread(started->hThread);
    if (time_limit) {
      // A system that refuses the job (a job of ours that forbids nesting) still ends the child
      // itself at the limit.
      if (!AssignProcessToJobObject(job.get(), process.get())) job.reset();
      if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const WindowsError error = last_error();
        TerminateProcess(process.get(), 1);
        return Unexpected(error);
      }
    }

    // Both pipes at once: a child that fills standard error while we wait on standard output
    // would otherwise hang us both. The wait for the exit runs meanwhile, so the limit holds
    // also for a child that writes nothing.
    ProcessOutput output;
    DWORD err_result = ERROR_SUCCESS;
    DWORD out_result = ERROR_SUCCESS;
    std::thread err_reader([&] { err_result = read_all(err_read.get(), output.stderr_bytes); });
    std::thread out_reader([&] { out_result = read_all(out_read.get(), output.stdout_bytes); });
    const DWORD wait_ms =
        time_limit ? static_cast<DWORD>(std::clamp<std::int64_t>(time_limit->count(), 0,
                                                                 INFINITE - 1))
                   : INFINITE;
    const DWORD waited = WaitForSingleObject(process.get(), wait_ms);
    const DWORD wait_error = waited == WAIT_FAILED ? GetLastError() : ERROR_SUCCESS;
    if (waited != WAIT_OBJECT_0) {
      // Past the limit (or the wait itself failed): end the child and all it started, which
      // closes the pipes' last write ends and lets the readers finish.
      if (!job || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
    }
    out_reader.join();
    err_reader.join();
    if (waited == WAIT_TIMEOUT) return Unexpected(windows_error(kErrorWaitTimeout));
    if (waited == WAIT_FAILED) return Unexpected(windows_error(wait_error));
    if (out_result != ERROR_SUCCESS) return Unexpected(windows_error(out_result));
    if (err_result != ERROR_SUCCESS) return Unexpected(windows_error(err_result));

    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return Unexpected(last_error());
    output.exit_code = static_cast<std::int32_t>(code);
    return output;
  }

  base::Result<std::unique_ptr<UserToken>, WindowsError> shell_user_token() override {
    HWND shell = GetShellWindow();
    DWORD process_id = 0;
    if (shell != nullptr) GetWindowThreadProcessId(shell, &process_id);
    if (process_id == 0) return Unexpected(layer_error(kEFail, "No desktop shell is running"));
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return Unexpected(last_error());
    UniqueHandle shell_token;
    if (!OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, shell_token.out())) {
      return Unexpected(last_error());
    }
    auto token = std::make_unique<Win32UserToken>();
    constexpr DWORD kAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                              TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
    if (!DuplicateTokenEx(shell_token.get(), kAccess, nullptr, SecurityImpersonation, TokenPrimary,
                          token->token.out())) {
      return Unexpected(last_error());
    }
    return std::unique_ptr<UserToken>(std::move(token));
  }

  base::Result<void, WindowsError> start_detached(std::string_view program,
                                                  const std::vector<std::string>& arguments,
                                                  const UserToken* as_user) override {
    return start_line(program, build_child_command_line(program, arguments), as_user);
  }

  base::Result<void, WindowsError> start_detached_verbatim(std::string_view program,
                                                           std::string_view argument_text,
                                                           const UserToken* as_user) override {
    std::string line = quote_command_line_arg(program);
    line += ' ';
    line += argument_text;
    return start_line(program, line, as_user);
  }

  base::Result<void, WindowsError> shell_open(std::string_view target,
                                              const UserToken& as_user) override {
    // The shell's open verb called here would start the browser with this program's elevated
    // token, and all it starts or downloads would inherit it. Explorer started as the user opens
    // the address there instead.
    const UINT size = GetSystemWindowsDirectoryW(nullptr, 0);
    if (size == 0) return Unexpected(last_error());
    std::wstring folder(size, L'\0');
    const UINT length = GetSystemWindowsDirectoryW(folder.data(), size);
    if (length == 0) return Unexpected(last_error());
    if (length >= size) return Unexpected(windows_error(ERROR_INSUFFICIENT_BUFFER));
    folder.resize(length);
    const std::string explorer = from_wide(folder) + "\\explorer.exe";
    // Explorer reads its command line itself: the address is one quoted argument, and a quote
    // inside it (never valid in an address) cannot end it early.
    std::string line = quote_command_line_arg(explorer) + " \"";
    for (const char c : target) {
      if (c == '"') {
        line += "%22";
      } else {
        line += c;
      }
    }
    line += '"';
    return start_line(explorer, line, &as_user);
  }

  base::Result<std::unique_ptr<WatchedProcess>, WindowsError> start_watched(
      const WatchedStart& start) override {
    std::string line;
    if (const auto* list = std::get_if<std::vector<std::string>>(&start.arguments)) {
      line = build_child_command_line(start.program, *list);
    } else {
      line = quote_command_line_arg(start.program);
      const std::string& text = std::get<std::string>(start.arguments);
      if (!text.empty()) {
        line += ' ';
        line += text;
      }
    }
    PROCESS_INFORMATION process{};
    if (start.as_user != nullptr) {
      const auto* token = dynamic_cast<const Win32UserToken*>(start.as_user);
      if (token == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
      auto application = to_wide(start.program);
      if (!application) return Unexpected(application.error());
      auto command_line = to_wide(line);
      if (!command_line) return Unexpected(command_line.error());
      std::optional<std::wstring> folder;
      if (start.working_directory) {
        auto converted = to_wide(*start.working_directory);
        if (!converted) return Unexpected(converted.error());
        folder = std::move(*converted);
      }
      // Another user's process gets no handle of ours, its standard ones included.
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      wchar_t desktop[] = L"winsta0\\default";
      startup.lpDesktop = desktop;
      if (!CreateProcessWithTokenW(token->token.get(), 0, application->c_str(),
                                   command_line->data(), 0, nullptr,
                                   folder ? folder->c_str() : nullptr, &startup, &process)) {
        return Unexpected(last_error());
      }
    } else {
      auto input = start.inherit_standard_input ? inheritable_standard_input()
                                                : open_null_device(GENERIC_READ);
      if (!input) return Unexpected(input.error());
      auto output = open_null_device(GENERIC_WRITE);
      if (!output) return Unexpected(output.error());
      auto started = create_with_handles(start.program, line, 0, input->get(), output->get(),
                                         output->get(), start.working_directory);
      if (!started) return Unexpected(started.error());
      process = *started;
    }
    return std::unique_ptr<WatchedProcess>(std::make_unique<Win32WatchedProcess>(process));
  }

 private:
  static base::Result<void, WindowsError> start_line(std::string_view program,
                                                     std::string_view line,
                                                     const UserToken* as_user) {
    PROCESS_INFORMATION process{};
    if (as_user != nullptr) {
      const auto* token = dynamic_cast<const Win32UserToken*>(as_user);
      if (token == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
      auto application = to_wide(program);
      if (!application) return Unexpected(application.error());
      auto command_line = to_wide(line);
      if (!command_line) return Unexpected(command_line.error());
      // No handles cross into another user's process: its standard handles are left unset.
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      // The shell belongs on the interactive desktop, whatever desktop this program has.
      wchar_t desktop[] = L"winsta0\\default";
      startup.lpDesktop = desktop;
      if (!CreateProcessWithTokenW(token->token.get(), 0, application->c_str(),
                                   command_line->data(), CREATE_NO_WINDOW, nullptr, nullptr,
                                   &startup, &process)) {
        return Unexpected(last_error());
      }
    } else {
      auto input = open_null_device(GENERIC_READ);
      if (!input) return Unexpected(input.error());
      auto output = open_null_device(GENERIC_WRITE);
      if (!output) return Unexpected(output.error());
      auto started = create_with_handles(program, line, CREATE_NO_WINDOW, input->get(),
                                         output->get(), output->get());
      if (!started) return Unexpected(started.error());
      process = *started;
    }
    // Nothing here waits on the child: its handles go as this returns.
    const UniqueHandle thread(process.hThread);
    const UniqueHandle child(process.hProcess);
    return {};
  }
};

}  // namespace

std::unique_ptr<ChildProcesses> make_child_processes() {
  return std::make_unique<Win32ChildProcesses>();
}

}  // namespace pelmor::windows::win32
