#include "wortfang/platform/control_channel.h"

#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "wortfang/base/logging_setup.h"
#include "wortfang/base/threads.h"
#include "wortfang/platform/win32/control_pipe.h"
#include "wortfang/platform/win32/win32_text.h"

// The control channel on Windows: a named pipe whose name carries the user's SID and the logon
// session, whose security descriptor admits only that user, and whose ends check each other's
// process owner before a command passes.
namespace wortfang::platform {
namespace win32 {
namespace {

constexpr std::size_t MAX_LINE = 64;
// How long a connected client may take to say what it wants, and to take the answer.
constexpr DWORD CLIENT_WAIT_MS = 2000;
constexpr std::wstring_view PIPE_PREFIX = L"\\\\.\\pipe\\";
// The system's limit for a whole pipe name is 256 characters; the SID takes up to about 70.
constexpr std::size_t MAX_BASE_NAME = 100;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

std::string sid_of_token(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

// The user owning process `pid`; empty when it cannot be told (a vanished or foreign process).
std::string sid_of_process(ULONG pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.h) return {};
  Handle token;
  if (!OpenProcessToken(process.h, TOKEN_QUERY, &token.h)) return {};
  return sid_of_token(token.h);
}

using Clock = std::chrono::steady_clock;

// The clock in the request's deadline: the same in every process of the machine.
std::int64_t monotonic_ms() {
  return static_cast<std::int64_t>(GetTickCount64());
}

DWORD ms_left(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// Runs one overlapped transfer (`start` issues it) and waits for it at most `wait_ms`, or until
// `stop` is set; an unfinished transfer is cancelled. The bytes moved, or nothing.
std::optional<DWORD> transfer(HANDLE pipe, DWORD wait_ms, HANDLE stop,
                              const std::function<BOOL(OVERLAPPED*)>& start) {
  Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done.h) return std::nullopt;
  OVERLAPPED ov{};
  ov.hEvent = done.h;
  if (!start(&ov) && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  const HANDLE events[2] = {done.h, stop};
  const DWORD r = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, wait_ms);
  DWORD n = 0;
  if (r != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    GetOverlappedResult(pipe, &ov, &n, TRUE);
    return std::nullopt;
  }
  if (!GetOverlappedResult(pipe, &ov, &n, FALSE)) return std::nullopt;
  return n;
}

// One line (without its line break) read within `wait_ms`; nothing on time-out, end or overlong input.
std::optional<std::string> read_line(HANDLE pipe, DWORD wait_ms, HANDLE stop = nullptr) {
  const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
  std::string line;
  for (;;) {
    char buf[MAX_LINE];
    const auto n = transfer(pipe, ms_left(until), stop,
                            [&](OVERLAPPED* ov) { return ReadFile(pipe, buf, sizeof buf, nullptr, ov); });
    if (!n || *n == 0) return std::nullopt;
    line.append(buf, *n);
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > MAX_LINE) return std::nullopt;
  }
}

bool write_all(HANDLE pipe, std::string_view text, DWORD wait_ms, HANDLE stop = nullptr) {
  const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
  while (!text.empty()) {
    const auto n = transfer(pipe, ms_left(until), stop, [&](OVERLAPPED* ov) {
      return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, ov);
    });
    if (!n || *n == 0) return false;
    text.remove_prefix(*n);
  }
  return true;
}

bool is_pipe_name(const std::wstring& name) {
  return name.size() > PIPE_PREFIX.size() &&
         CompareStringOrdinal(name.c_str(), static_cast<int>(PIPE_PREFIX.size()), PIPE_PREFIX.data(),
                              static_cast<int>(PIPE_PREFIX.size()), TRUE) == CSTR_EQUAL;
}

ControlResult failed(std::string problem) {
  return {ControlResult::Status::failed, std::move(problem)};
}

class PipeControlServer final : public ControlServer {
 public:
  struct Shared {
    Handle pipe;
    Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ControlHandler handler;
    std::filesystem::path path;
    std::string owner;

    void serve_one() {
      const auto log = logging::get_logger("platform");
      ULONG pid = 0;
      const std::string sid = GetNamedPipeClientProcessId(pipe.h, &pid) ? sid_of_process(pid) : std::string();
      if (sid.empty() || sid != owner) {
        // Said nothing back: a stranger learns no more than that the pipe exists.
        log.warning("Steuerbefehl von fremdem Benutzer {} abgewiesen", sid.empty() ? "(unbekannt)" : sid);
        return;
      }
      const auto line = read_line(pipe.h, CLIENT_WAIT_MS, stop.h);
      if (!line) return;
      if (!write_all(pipe.h, control_answer(handler, *line, monotonic_ms()), CLIENT_WAIT_MS, stop.h)) return;
      // Cutting the connection drops what the client has not read yet: wait until it closes its end.
      read_line(pipe.h, CLIENT_WAIT_MS, stop.h);
    }

    // Waits for the next client; false when stopped or when the connect failed.
    bool wait_for_client() {
      Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!done.h) return false;
      OVERLAPPED ov{};
      ov.hEvent = done.h;
      if (ConnectNamedPipe(pipe.h, &ov)) return true;
      const DWORD err = GetLastError();
      // A client that came between two connects is already there.
      if (err == ERROR_PIPE_CONNECTED) return true;
      if (err != ERROR_IO_PENDING) return false;
      const HANDLE events[2] = {done.h, stop.h};
      DWORD n = 0;
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe.h, &ov);
        GetOverlappedResult(pipe.h, &ov, &n, TRUE);
        return false;
      }
      return GetOverlappedResult(pipe.h, &ov, &n, FALSE) != FALSE;
    }

    void run() {
      for (;;) {
        const bool connected = wait_for_client();
        if (WaitForSingleObject(stop.h, 0) == WAIT_OBJECT_0) return;
        if (connected)
          serve_one();
        else if (WaitForSingleObject(stop.h, 100) == WAIT_OBJECT_0)  // no busy loop on a lasting fault
          return;
        // The same instance serves the next client, so the name is never free for someone else.
        DisconnectNamedPipe(pipe.h);
      }
    }
  };

  explicit PipeControlServer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    auto s = shared_;
    thread_ = NamedThread::start("Steuerung", [s] { s->run(); });
  }

  ~PipeControlServer() override {
    SetEvent(shared_->stop.h);
    thread_.wait_for(2.0);
  }

  std::filesystem::path path() const override { return shared_->path; }

 private:
  std::shared_ptr<Shared> shared_;
  NamedThread thread_;
};

}  // namespace

std::string own_sid() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h)) return {};
  return sid_of_token(token.h);
}

ControlResult send_control_as(const std::filesystem::path& pipe, std::string_view command, double timeout_s,
                              const std::string& owner) {
  const std::wstring name = pipe.wstring();
  const std::string shown = narrow(name);
  if (!is_pipe_name(name)) return failed(fmt::format("{} ist keine Pipe", shown));
  const DWORD wait_ms = timeout_s <= 0 ? 0 : timeout_s > 600 ? 600000 : static_cast<DWORD>(timeout_s * 1000);
  const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
  const std::int64_t deadline = monotonic_ms() + wait_ms;
  Handle end;
  for (;;) {
    // Identification only: the instance may learn who we are but never act as us.
    end.h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (end.h != INVALID_HANDLE_VALUE) break;
    end.h = nullptr;
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
        err == ERROR_BAD_PATHNAME)
      return {ControlResult::Status::no_instance, {}};
    if (err == ERROR_ACCESS_DENIED)
      return failed(fmt::format("kein Zugriff auf {} ({})", shown, error_text(err)));
    if (err != ERROR_PIPE_BUSY)
      return failed(fmt::format("keine Verbindung zu {} ({})", shown, error_text(err)));
    // The instance is serving another command; wait for its pipe to be free again.
    const DWORD left = ms_left(until);
    if (left == 0) return failed("die laufende Instanz hat nicht geantwortet");
    if (!WaitNamedPipeW(name.c_str(), left) && GetLastError() == ERROR_FILE_NOT_FOUND)
      return {ControlResult::Status::no_instance, {}};
  }
  if (GetFileType(end.h) != FILE_TYPE_PIPE) return failed(fmt::format("{} ist keine Pipe", shown));
  ULONG pid = 0;
  const std::string sid = GetNamedPipeServerProcessId(end.h, &pid) ? sid_of_process(pid) : std::string();
  if (sid != owner)
    return failed(fmt::format("an {} lauscht ein Prozess eines anderen Benutzers ({})", shown,
                              sid.empty() ? "unbekannt" : sid));
  if (!write_all(end.h, control_request(command, deadline), ms_left(until)))
    return failed("die laufende Instanz hat die Verbindung geschlossen");
  const auto run = std::chrono::milliseconds(static_cast<DWORD>(CONTROL_RUN_S * 1000));
  return control_result(read_line(end.h, ms_left(until + run)));
}

std::unique_ptr<ControlServer> listen_control_as(const std::filesystem::path& pipe, ControlHandler handler,
                                                 std::string* problem, const std::string& owner) {
  auto fail = [&](std::string why) -> std::unique_ptr<ControlServer> {
    if (problem) *problem = std::move(why);
    return nullptr;
  };
  const std::wstring name = pipe.wstring();
  const std::string shown = narrow(name);
  if (!is_pipe_name(name)) return fail(fmt::format("{} ist keine Pipe", shown));
  // The object admits the user running this process and nobody else, not even administrators.
  const std::string me = own_sid();
  if (me.empty()) return fail("der eigene Benutzer ist nicht bestimmbar");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide("D:P(A;;GA;;;" + me + ")").c_str(),
                                                            SDDL_REVISION_1, &descriptor, nullptr))
    return fail(fmt::format("keine Zugriffsrechte für {} ({})", shown, error_text(GetLastError())));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  auto shared = std::make_shared<PipeControlServer::Shared>();
  shared->path = pipe;
  shared->owner = owner;
  shared->handler = std::move(handler);
  // The first instance only: a pipe of that name that someone else made must not hand us its clients.
  shared->pipe.h = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 256, 256, 0,
      &attributes);
  const DWORD err = GetLastError();
  LocalFree(descriptor);
  if (shared->pipe.h == INVALID_HANDLE_VALUE) {
    shared->pipe.h = nullptr;
    if (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY)
      return fail(fmt::format("{} ist schon von einem anderen Prozess belegt", shown));
    return fail(fmt::format("{} ist nicht anlegbar ({})", shown, error_text(err)));
  }
  if (!shared->stop.h) return fail(fmt::format("kein Weckkanal ({})", error_text(GetLastError())));
  return std::make_unique<PipeControlServer>(std::move(shared));
}

}  // namespace win32

ControlResult send_control(const std::filesystem::path& socket, std::string_view command, double timeout_s) {
  return win32::send_control_as(socket, command, timeout_s, win32::own_sid());
}

std::unique_ptr<ControlServer> listen_control(const std::filesystem::path& socket, ControlHandler handler,
                                              std::string* problem) {
  return win32::listen_control_as(socket, std::move(handler), problem, win32::own_sid());
}

// Pipe names are machine-wide; the user's SID and the logon session keep instances of different
// users and of one user's several sessions apart.
std::filesystem::path control_socket_path(std::string_view name) {
  std::string base;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && !base.empty());
    base += plain ? c : '_';
  }
  if (base.size() > win32::MAX_BASE_NAME)
    base = base.substr(0, win32::MAX_BASE_NAME) + "-" + std::to_string(std::hash<std::string_view>{}(name));
  if (base.empty()) base = "_";
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::string sid = win32::own_sid();
  return std::filesystem::path(
      std::wstring(win32::PIPE_PREFIX) +
      win32::wide(fmt::format("{}-{}-{}", base, sid.empty() ? "unbekannt" : sid, session)));
}

}  // namespace wortfang::platform
