#include "wortfang/platform/wayland/data_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/threads.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/linux/thread_tasks.h"
#include "wortfang/platform/wayland/connection.h"

namespace wortfang::platform::wayland {
namespace {

const logging::Logger& log() {
  static const logging::Logger logger = logging::get_logger("zwischenablage");
  return logger;
}

// What we offer, and what we take from others, best first.
constexpr const char* TEXT_TYPES[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                      "STRING"};

// Writes the text into a reader's pipe on a thread of its own, so that a reader that never reads
// cannot stop the clipboard. A reader that goes away gives EPIPE, never the signal.
void serve_to(int fd, std::shared_ptr<const std::string> text) {
  NamedThread::start("Ablage-Senden", [fd, text] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t done = 0;
    bool reader_gone = false;
    while (done < text->size()) {
      const ssize_t n = ::write(fd, text->data() + done, text->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reader_gone = errno == EPIPE;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (reader_gone) {
      // Take the pending signal away before the thread ends, so it never reaches the process.
      const timespec none{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &none);
    }
  }).detach();
}

}  // namespace

struct DataControlClipboard::State {
  std::unique_ptr<Connection> conn;
  zwlr_data_control_device_v1* device = nullptr;
  int wake = -1;

  ThreadTasks tasks;
  std::atomic<bool> alive{true};
  std::atomic<bool> stopping{false};
  std::atomic<bool> owned{false};

  // Touched by the clipboard thread only.
  zwlr_data_control_source_v1* source = nullptr;
  std::shared_ptr<const std::string> served;
  zwlr_data_control_offer_v1* selection = nullptr;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;

  ~State() {
    if (source) zwlr_data_control_source_v1_destroy(source);
    for (auto& [offer, types] : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (device) zwlr_data_control_device_v1_destroy(device);
    conn.reset();
    if (wake >= 0) ::close(wake);
  }

  // Runs `fn` on the clipboard thread; nothing when it did not answer within `timeout` seconds.
  // Once the caller gave up, `fn` does not run, or its result goes to `abandon`.
  template <class T>
  std::optional<T> call(std::function<T()> fn, double timeout, std::function<void(T&)> abandon = {}) {
    if (!alive) return std::nullopt;
    return tasks.call<T>(
        std::move(fn), [this] { wake_up(); }, std::chrono::duration<double>(timeout), std::move(abandon));
  }

  void wake_up() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }

  void run();
  bool take(std::shared_ptr<const std::string> text);
  // Gives up the clipboard that `take` got for a caller who had already stopped waiting.
  void withdraw();
  int receive();
};

namespace {

void source_send(void* data, zwlr_data_control_source_v1*, const char*, std::int32_t fd) {
  auto* s = static_cast<DataControlClipboard::State*>(data);
  if (s->served) {
    serve_to(fd, s->served);
  } else {
    ::close(fd);
  }
}

void source_cancelled(void* data, zwlr_data_control_source_v1* source) {
  auto* s = static_cast<DataControlClipboard::State*>(data);
  if (s->source == source) {
    s->source = nullptr;
    s->served.reset();
    s->owned = false;
  }
  zwlr_data_control_source_v1_destroy(source);
}

const zwlr_data_control_source_v1_listener SOURCE_LISTENER{&source_send, &source_cancelled};

void offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
  auto* s = static_cast<DataControlClipboard::State*>(data);
  s->offers[offer].emplace_back(mime);
}

const zwlr_data_control_offer_v1_listener OFFER_LISTENER{&offer_type};

void device_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* s = static_cast<DataControlClipboard::State*>(data);
  s->offers[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &OFFER_LISTENER, s);
}

void device_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* s = static_cast<DataControlClipboard::State*>(data);
  if (s->selection && s->selection != offer) {
    s->offers.erase(s->selection);
    zwlr_data_control_offer_v1_destroy(s->selection);
  }
  s->selection = offer;
}

void device_finished(void* data, zwlr_data_control_device_v1* device) {
  auto* s = static_cast<DataControlClipboard::State*>(data);
  zwlr_data_control_device_v1_destroy(device);
  s->device = nullptr;
  s->stopping = true;
}

// Version 1 never sends the primary selection; the slot must still hold a function.
void device_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

const zwlr_data_control_device_v1_listener DEVICE_LISTENER{&device_offer, &device_selection, &device_finished,
                                                           &device_primary};

}  // namespace

bool DataControlClipboard::State::take(std::shared_ptr<const std::string> text) {
  if (!device) return false;
  zwlr_data_control_source_v1* fresh = zwlr_data_control_manager_v1_create_data_source(conn->data_control());
  zwlr_data_control_source_v1_add_listener(fresh, &SOURCE_LISTENER, this);
  for (const char* type : TEXT_TYPES) zwlr_data_control_source_v1_offer(fresh, type);
  zwlr_data_control_device_v1_set_selection(device, fresh);
  if (source) zwlr_data_control_source_v1_destroy(source);
  source = fresh;
  served = std::move(text);
  owned = true;
  // Once this returns, every other client sees our text.
  if (!conn->roundtrip()) {
    stopping = true;
    return false;
  }
  return owned;
}

void DataControlClipboard::State::withdraw() {
  // Destroying the source clears the selection only while it is still ours: a text another
  // client set since stays.
  if (source) zwlr_data_control_source_v1_destroy(source);
  source = nullptr;
  served.reset();
  owned = false;
  conn->flush();
}

int DataControlClipboard::State::receive() {
  if (!selection) return -1;
  const auto& types = offers[selection];
  const char* chosen = nullptr;
  for (const char* wanted : TEXT_TYPES) {
    for (const auto& t : types) {
      if (t == wanted) {
        chosen = wanted;
        break;
      }
    }
    if (chosen) break;
  }
  if (!chosen) return -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -2;
  zwlr_data_control_offer_v1_receive(selection, chosen, fds[1]);
  conn->flush();
  ::close(fds[1]);
  return fds[0];
}

void DataControlClipboard::State::run() {
  wl_display* d = conn->display();
  const int fd = wl_display_get_fd(d);
  while (!stopping) {
    tasks.run_all();
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) stopping = true;
      if (stopping) break;
    }
    if (stopping) break;
    if (!conn->flush()) {
      wl_display_cancel_read(d);
      break;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(d);
      break;
    }
    if (fds[0].revents) {
      if (wl_display_read_events(d) < 0) break;
    } else {
      wl_display_cancel_read(d);
    }
    if (wl_display_dispatch_pending(d) < 0) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      if (::read(wake, &count, sizeof count) < 0) {
        // Nothing to do: the counter is only a wake-up.
      }
    }
  }
  alive = false;
  owned = false;
  if (!stopping || conn->broken()) log().warning("Die Verbindung zum Wayland-Compositor ist abgerissen");
  tasks.drop_all();
}

DataControlClipboard::Started DataControlClipboard::start() {
  auto conn = Connection::open();
  if (!conn) return {nullptr, Absent::no_compositor};
  if (!conn->data_control() || !conn->seat()) return {nullptr, Absent::no_protocol};
  auto state = std::make_shared<State>();
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake < 0) return {nullptr, Absent::no_compositor};
  state->device = zwlr_data_control_manager_v1_get_data_device(conn->data_control(), conn->seat());
  zwlr_data_control_device_v1_add_listener(state->device, &DEVICE_LISTENER, state.get());
  state->conn = std::move(conn);
  // The current selection arrives with the first round trip.
  if (!state->conn->roundtrip()) return {nullptr, Absent::no_compositor};
  NamedThread::start("Zwischenablage", [state] { state->run(); }).detach();
  return {std::unique_ptr<DataControlClipboard>(new DataControlClipboard(state)), Absent::no_compositor};
}

DataControlClipboard::~DataControlClipboard() {
  state_->stopping = true;
  state_->wake_up();
}

bool DataControlClipboard::own(std::string utf8, double timeout) {
  auto text = std::make_shared<const std::string>(utf8_clean(utf8));
  // The compositor may have handled the request already when the caller gives up (it stalled
  // meanwhile): the clipboard is then given up again rather than holding a text reported as
  // not copied.
  auto done = state_->call<bool>([s = state_.get(), text] { return s->take(text); }, timeout,
                                 [s = state_.get()](bool& took) {
                                   if (took) s->withdraw();
                                 });
  return done.value_or(false);
}

std::optional<std::string> DataControlClipboard::read(double timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  // Our own text needs no trip through the compositor; another owner's comes through a pipe
  // (fd), -1 when nothing is on offer as text, -2 when no pipe could be made.
  struct Fetched {
    std::optional<std::string> own;
    int fd = -1;
  };
  const auto fetched = state_->call<Fetched>(
      [s = state_.get()]() -> Fetched {
        if (s->owned && s->served) return {*s->served, -1};
        return {std::nullopt, s->receive()};
      },
      timeout,
      [](Fetched& late) {
        if (late.fd >= 0) ::close(late.fd);
      });
  if (!fetched) return std::nullopt;
  if (fetched->own) return fetched->own;
  const int fd = fetched->fd;
  if (fd == -2) return std::nullopt;
  if (fd == -1) return std::string();
  std::string out;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int r = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool DataControlClipboard::owns() const {
  return state_->owned;
}

bool DataControlClipboard::alive() const {
  return state_->alive;
}

}  // namespace wortfang::platform::wayland
