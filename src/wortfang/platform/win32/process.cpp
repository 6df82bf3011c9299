#include "wortfang/platform/process.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <thread>

#include "wortfang/platform/win32/win32_text.h"

namespace wortfang::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// One argument as the C runtime's parser reads it back (CommandLineToArgvW's rules).
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

// The child runs in a job object that kills everything in it when its last handle closes: when we
// end, however we end, the child and whatever it started end too.
ChildRun run_child(const std::vector<std::string>& argv, double timeout_seconds, std::size_t max_output) {
  ChildRun r;
  if (argv.empty()) {
    r.end = ChildRun::End::not_started;
    r.reason = win32::error_text(ERROR_FILE_NOT_FOUND);
    return r;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end, nul;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0) ||
      !SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    r.end = ChildRun::End::no_channel;
    return r;
  }
  *nul.out() = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);

  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.get() ||
      !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    r.end = ChildRun::End::not_started;
    r.reason = win32::error_text(GetLastError());
    return r;
  }

  // Only the two handles meant for the child are inherited, not whatever else is open right now.
  std::array<HANDLE, 2> handles{write_end.get(), nul.get()};
  const DWORD handle_count = nul.get() != INVALID_HANDLE_VALUE ? 2 : 1;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> list_memory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  const bool have_list = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                         UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                                   handle_count * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = write_end.get();
  si.StartupInfo.hStdError = write_end.get();
  si.lpAttributeList = have_list ? list : nullptr;

  const std::wstring program = win32::wide(argv[0]);
  std::wstring command;
  for (const auto& a : argv) command += (command.empty() ? L"" : L" ") + quoted(win32::wide(a));
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                      (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      nullptr, &si.StartupInfo, &pi);
  const DWORD start_error = GetLastError();
  if (have_list) DeleteProcThreadAttributeList(list);
  if (!started) {
    r.end = ChildRun::End::not_started;
    r.reason = win32::error_text(start_error);
    return r;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    TerminateProcess(process.get(), 1);
    r.end = ChildRun::End::not_started;
    r.reason = win32::error_text(GetLastError());
    return r;
  }
  ResumeThread(thread.get());
  write_end.reset();  // the pipe ends when the child (and all it started) closed its copies

  // Reading blocks, so a helper thread collects the output while this one watches the clock.
  std::string output;
  std::thread reader([&] {
    std::array<char, 4096> buf{};
    DWORD got = 0;
    while (ReadFile(read_end.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got > 0)
      if (output.size() < max_output)
        output.append(buf.data(), std::min<std::size_t>(got, max_output - output.size()));
  });
  const double ms = std::clamp(timeout_seconds * 1000.0, 0.0, 4.0e9);
  const bool timed_out = WaitForSingleObject(process.get(), static_cast<DWORD>(ms)) == WAIT_TIMEOUT;
  // Whatever the child started goes with it; it would otherwise hold the pipe open.
  TerminateJobObject(job.get(), 1);
  WaitForSingleObject(process.get(), INFINITE);
  reader.join();
  r.output = std::move(output);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  r.end = timed_out ? ChildRun::End::timed_out : ChildRun::End::exited;
  r.code = timed_out ? 0 : static_cast<int>(code);
  return r;
}

const char* application_file_name() { return "Wortfang.exe"; }

std::filesystem::path own_program() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) out.push_back(win32::narrow(wide[i]));
    LocalFree(wide);
    return out;
  }
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);  // better the ANSI form than nothing
  return out;
}

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
    const std::wstring_view entry(e);
    // Names may begin with '=' (the per-drive folders "=C:"): the separator is the next one.
    const auto eq = entry.find(L'=', 1);
    if (eq != std::wstring_view::npos)
      out.emplace_back(win32::narrow(entry.substr(0, eq)), win32::narrow(entry.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

std::optional<std::string> environment_value(const std::string& name) {
  const std::wstring wide_name = win32::wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win32::narrow(value);
    }
    value.assign(n, L'\0');  // n counts the terminator when the buffer was too small
  }
}

void give_back_memory() {
  // The C runtime's heap returns what it can to the system heap, which decommits free pages itself.
  _heapmin();
}

void use_parent_console() {
  const auto present = [](DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE;
  };
  // A redirected stream (a file, a pipe of a caller) stays as it is; --help and --version write to
  // standard output, messages to standard error.
  const bool out = present(STD_OUTPUT_HANDLE), err = present(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) {
    [[maybe_unused]] FILE* reopened = std::freopen("CONOUT$", "w", stdout);
  }
  if (!err) {
    [[maybe_unused]] FILE* reopened = std::freopen("CONOUT$", "w", stderr);
  }
}

// Windows has no file-size limit that ends a process.
void report_file_size_limit_as_error() {}

void declare_dpi_awareness() {
  // Looked up at run time: per-monitor v2 exists from Windows 10 1703, the per-monitor call from
  // 8.1 (in shcore.dll), and only the system-wide one before that.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set_context = user32 ? reinterpret_cast<SetContext>(reinterpret_cast<void*>(
                                  GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                            : nullptr;
  if (set_context) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    // Refused as already set (a manifest, an earlier call): the mode is fixed either way.
    if (GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    auto set_awareness = reinterpret_cast<SetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    constexpr int per_monitor = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
    HRESULT result = set_awareness ? set_awareness(per_monitor) : E_NOTIMPL;
    // shcore stays loaded: the process keeps using it once the mode is set.
    if (SUCCEEDED(result) || result == E_ACCESSDENIED) return;
  }
  SetProcessDPIAware();
}

namespace {

std::mutex g_interrupt_mutex;
SOCKET g_interrupt_send = INVALID_SOCKET;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      std::lock_guard lock(g_interrupt_mutex);
      const char byte = 1;
      if (g_interrupt_send != INVALID_SOCKET) send(g_interrupt_send, &byte, 1, 0);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// A connected pair of loopback sockets: the event loop can only wait on sockets.
bool socket_pair(SOCKET& a, SOCKET& b) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  a = b = INVALID_SOCKET;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && listen(listener, 1) == 0) {
    a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (a != INVALID_SOCKET && connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      b = accept(listener, nullptr, nullptr);
  }
  closesocket(listener);
  if (b == INVALID_SOCKET) {
    if (a != INVALID_SOCKET) closesocket(a);
    return false;
  }
  return true;
}

}  // namespace

void InterruptWatch::acknowledge() const {
  char byte;
  if (descriptor >= 0) recv(static_cast<SOCKET>(descriptor), &byte, 1, 0);
}

InterruptWatch watch_interrupts() {
  SOCKET send_end, receive_end;
  if (!socket_pair(send_end, receive_end)) return {};
  {
    std::lock_guard lock(g_interrupt_mutex);
    g_interrupt_send = send_end;
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return {static_cast<int>(receive_end)};
}

}  // namespace wortfang::platform
