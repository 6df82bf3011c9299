// Whole-program figures on the headless desktop with the fake microphone: key release to text in
// the target window (also less the paste delay and the decode time the program stored with the
// row), start to a visible tray icon, resident memory and wake-ups while idle. One thread.
// Run it under the rig (see bench/app/CMakeLists.txt). The idle figures are taken over
// WORTFANG_BENCH_IDLE_SECONDS (default 60) after WORTFANG_BENCH_SETTLE_SECONDS (default 45: Qt's
// pooled threads expire after 30 s, the desktop closes the start notice after 10 s).
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "bench_stats.h"
#include "desktop/e2e_support.h"
#include "history/history_corpus.h"
#include "platform/child_process.h"
#include "wortfang/config/config.h"
#include "wortfang/history/history.h"
#include "wortfang/platform/desktop.h"

// Last: Xlib's macros (Status, Bool, ...) would clash with the declarations above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace wortfang;
using namespace wortfang::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int VK_SPACE = 0x20;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double env_seconds(const char* name, double fallback) {
  const char* s = std::getenv(name);
  return s ? std::max(1.0, std::atof(s)) : fallback;
}

// The default hotkey (Ctrl+Alt+Space) through XTest: the down half, the up half, or both.
void hotkey(bool down, bool up) {
  using platform::KeyEvent;
  std::vector<KeyEvent> events;
  if (down)
    for (int vk : {platform::VK_CONTROL, platform::VK_MENU, VK_SPACE}) events.push_back(KeyEvent::key(vk, false));
  if (up)
    for (int vk : {VK_SPACE, platform::VK_MENU, platform::VK_CONTROL}) events.push_back(KeyEvent::key(vk, true));
  auto desktop = platform::native_desktop();
  auto input = desktop->begin_input(events);
  if (input->send(events).delivered != events.size()) throw std::runtime_error("hotkey events refused");
}

// The program's tray icon as the X server sees it: a window of its class that is viewable.
class IconProbe {
 public:
  IconProbe() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display");
    // Windows come and go while the tree is walked; a vanished one is no reason to end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~IconProbe() { XCloseDisplay(display_); }
  IconProbe(const IconProbe&) = delete;
  IconProbe& operator=(const IconProbe&) = delete;

  bool visible() { return search_(DefaultRootWindow(display_)); }

 private:
  bool search_(Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return false;
    std::vector<Window> list(children, children + n);
    if (children) XFree(children);
    for (Window c : list)
      if (ours_and_viewable_(c) || search_(c)) return true;
    return false;
  }
  bool ours_and_viewable_(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(display_, w, &hint)) return false;
    const bool ours = (hint.res_name && strcasecmp(hint.res_name, "wortfang") == 0) ||
                      (hint.res_class && strcasecmp(hint.res_class, "wortfang") == 0);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (!ours) return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }
  Display* display_;
};

bool wait_until(const std::function<bool()>& cond, double seconds, std::chrono::milliseconds step = 5ms) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

void quit(Session& session) {
  auto& handle = session.program_handle();
  if (!handle) return;
  ::kill(handle->pid(), SIGTERM);
  handle->wait_exit(20);
  handle.reset();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long long status_field(const std::string& status, const std::string& key) {
  const auto at = status.find("\n" + key + ":");
  return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + key.size() + 2);
}

struct ThreadCount {
  std::string name;
  long long switches = 0;
};

// Voluntary plus involuntary context switches of every thread of the process.
std::map<std::string, ThreadCount> thread_switches(pid_t pid) {
  std::map<std::string, ThreadCount> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    const std::string status = "\n" + read_text(task.path() / "status");
    const long long v = status_field(status, "voluntary_ctxt_switches");
    const long long n = status_field(status, "nonvoluntary_ctxt_switches");
    if (v < 0 || n < 0) continue;  // ended while we looked
    std::string name = read_text(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out[task.path().filename().string()] = {name, v + n};
  }
  return out;
}

// Wake-ups per minute over `seconds`, with the threads that caused them on stderr.
double wakeups_per_minute(pid_t pid, double seconds, const char* label) {
  const auto before = thread_switches(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = thread_switches(pid);
  long long total = 0;
  std::map<std::string, long long> by_name;
  for (const auto& [tid, t] : after) {
    const auto was = before.find(tid);
    const long long d = t.switches - (was == before.end() ? 0 : was->second.switches);
    total += d;
    by_name[t.name] += d;
  }
  std::string vanished;
  for (const auto& [tid, t] : before)
    if (!after.count(tid)) vanished += " " + t.name;
  std::fprintf(stderr, "[%s] %lld switches in %.0f s over %zu threads (ended meanwhile:%s):", label, total, seconds,
               after.size(), vanished.empty() ? " none" : vanished.c_str());
  for (const auto& [name, d] : by_name)
    if (d) std::fprintf(stderr, " %s=%lld", name.c_str(), d);
  std::fprintf(stderr, "\n");
  return static_cast<double>(total) * 60.0 / seconds;
}

double vmrss_mib(pid_t pid) {
  const std::string status = "\n" + read_text(fs::path("/proc") / std::to_string(pid) / "status");
  return static_cast<double>(status_field(status, "VmRSS")) / 1024.0;
}

// Milliseconds from `t0` to the first log line after it that holds `text`; -1 when there is none.
double logged_after(const std::string& log, std::chrono::system_clock::time_point t0, const std::string& text) {
  std::size_t start = 0;
  while (start < log.size()) {
    const auto end = log.find('\n', start);
    const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? log.size() : end + 1;
    std::tm tm{};
    int ms = 0;
    if (line.find(text) == std::string::npos ||
        std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d,%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
      continue;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
    const double d = std::chrono::duration<double, std::milli>(at - t0).count();
    if (d >= -1.0) return d;  // the log has whole milliseconds
  }
  return -1;
}

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

// --- key release to text in the window --------------------------------------------------------

// The default settings: a kept recording would add its WAV write to the figure.
struct Dictation {
  explicit Dictation(bool push_to_talk)
      : push_to_talk(push_to_talk),
        session(SessionOptions{true, [push_to_talk](Config& c) { c.hotkey.push_to_talk = push_to_talk; }}) {
    if (!session.start()) throw std::runtime_error("program not ready:\n" + session.log());
    editor = Child::spawn({built_program("wortfang-test-lineedit"), "--single"});
    if (!editor || !editor->wait_for_line([](const std::string& l) { return l.starts_with("READY"); }, 20))
      throw std::runtime_error("line-edit helper not ready");
    const Config cfg = Config::load(session.config_file());
    delay_ms = static_cast<double>(cfg.output.paste_delay_ms);
    database = cfg.database_file();
  }
  ~Dictation() { quit(session); }

  // The decode time the program measured for its newest dictation, from its history row.
  double stored_decode_seconds() const {
    History history(database);
    const auto rows = history.search("", 1);
    history.close();
    if (rows.empty()) throw std::runtime_error("no history row");
    return rows.front().compute_seconds;
  }

  bool push_to_talk;
  Session session;
  std::unique_ptr<Child> editor;
  double delay_ms = 0;
  fs::path database;
  int done = 0;
};

// Kept across the repetitions of one variant; only one program may run at a time.
std::unique_ptr<Dictation> dictation;

void BM_KeyReleaseToText(benchmark::State& state) {
  const bool ptt = state.range(0) != 0;
  try {
    if (!dictation || dictation->push_to_talk != ptt) {
      dictation.reset();
      dictation = std::make_unique<Dictation>(ptt);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  Dictation& d = *dictation;
  for (auto _ : state) {
    hotkey(true, !ptt);
    if (!d.session.wait_microphone()) {
      state.SkipWithError("microphone not opened");
      return;
    }
    d.session.play_speech();
    const int want = d.done + 1;
    const auto t0 = Clock::now();
    const auto wall0 = std::chrono::system_clock::now();
    hotkey(!ptt, true);
    const auto got = d.editor->wait_for_line(
        [&](const std::string& l) { return count_of(lower(l), MODEL_TEXT) >= want; }, 30);
    const double total = seconds_since(t0);
    if (!got) {
      state.SkipWithError("text did not reach the window");
      return;
    }
    d.done = want;
    // The row is stored after the insertion; the notice comes after the row.
    if (!d.session.wait_log("Hinweis: In Zwischenablage kopiert", want, 10)) {
      state.SkipWithError("no done notice");
      return;
    }
    double decode = 0;
    try {
      decode = d.stored_decode_seconds();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    const double overhead = total - d.delay_ms / 1000.0 - decode;
    const std::string log = d.session.log();
    std::fprintf(stderr, "[key to text] stopped %.0f ms, transcribed %.0f ms, paste sent %.0f ms, in the window %.0f ms\n",
                 logged_after(log, wall0, "Aufnahme gestoppt"), logged_after(log, wall0, "Transkribiert: "),
                 logged_after(log, wall0, "Einfügen ("), total * 1000);
    state.SetIterationTime(total);
    state.counters["decode_ms"] = decode * 1000;
    state.counters["paste_delay_ms"] = d.delay_ms;
    state.counters["overhead_ms"] = overhead * 1000;
  }
}

// --- start to a visible tray icon --------------------------------------------------------------

// A history of the layout before the search index, written once: each start gets a fresh copy, so
// that every one of them finds the index still to be built.
const fs::path& old_history(int rows) {
  static std::map<int, fs::path> made;
  auto [it, fresh] =
      made.try_emplace(rows, fs::temp_directory_path() / ("bench-old-history-" + std::to_string(::getpid()) +
                                                          "-" + std::to_string(rows) + ".sqlite3"));
  if (fresh) {
    fs::remove(it->second);
    wortfang::bench::write_old_history(it->second, rows, 5);
  }
  return it->second;
}

void BM_StartToTrayIcon(benchmark::State& state) {
  static std::unique_ptr<Session> session;
  const int old_rows = static_cast<int>(state.range(0));
  dictation.reset();
  try {
    if (!session) session = std::make_unique<Session>();
    IconProbe probe;
    for (auto _ : state) {
      if (!wait_until([&] { return !probe.visible(); }, 10, 50ms)) throw std::runtime_error("old icon still there");
      if (old_rows > 0) {
        const fs::path database = session->data() / "history.sqlite3";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
        fs::copy_file(old_history(old_rows), database);
      }
      const int ready = session->count("Hinweis: Bereit.") + 1;
      const auto t0 = Clock::now();
      session->program_handle() = session->launch();
      if (!session->program_handle()) throw std::runtime_error("program did not start");
      if (!wait_until([&] { return probe.visible(); }, 30)) throw std::runtime_error("icon never visible");
      state.SetIterationTime(seconds_since(t0));
      // The next start waits for this one's preparation so that both begin from the same state.
      session->wait_log("Hinweis: Bereit.", ready, 60);
      quit(*session);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// --- idle: resident memory and wake-ups --------------------------------------------------------

void BM_Idle(benchmark::State& state) {
  const bool model = state.range(0) != 0;
  dictation.reset();
  try {
    for (auto _ : state) {
      Session session(SessionOptions{model, {}});
      if (model) {
        if (!session.start()) throw std::runtime_error("program not ready");
        // One whole dictation first, so that everything a dictation starts is running.
        hotkey(true, true);
        if (!session.wait_microphone()) throw std::runtime_error("microphone not opened");
        session.play_speech();
        hotkey(true, true);
        if (!session.wait_log("Hinweis: In Zwischenablage kopiert", 1, 30)) throw std::runtime_error("no text");
      } else {
        session.program_handle() = session.launch();
        if (!session.wait_log("Hinweis: Das Sprachmodell", 1, 30)) throw std::runtime_error("no model notice");
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(env_seconds("WORTFANG_BENCH_SETTLE_SECONDS", 45)));
      const pid_t pid = session.program().pid();
      const double seconds = env_seconds("WORTFANG_BENCH_IDLE_SECONDS", 60);
      const auto t0 = Clock::now();
      const double rate = wakeups_per_minute(pid, seconds, model ? "after a dictation" : "without a model");
      state.SetIterationTime(seconds_since(t0));
      state.counters["wakeups_per_min"] = rate;
      state.counters["rss_mib"] = vmrss_mib(pid);
      quit(session);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The argument: rows of a history of the layout before the search index (0: the session's own).
BENCHMARK(BM_StartToTrayIcon)
    ->ArgName("old_history_rows")
    ->Arg(0)
    ->Arg(100000)
    ->Iterations(1)
    ->Repetitions(7)
    ->Apply(wortfang::bench::with_range)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Repetitions from WORTFANG_BENCH_REPETITIONS (default 9); the aggregates carry min and max.
BENCHMARK(BM_KeyReleaseToText)
    ->ArgName("push_to_talk")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Apply(wortfang::bench::wall_range)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle)->ArgName("model")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("WORTFANG_RIG_DESKTOP") || !std::getenv("WORTFANG_RIG_AUDIO")) {
    std::fprintf(stderr, "bench_app needs the headless desktop and the fake sound card (scripts/lib/rig.sh)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
