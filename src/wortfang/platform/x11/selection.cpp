/*
 * Owns and reads the X11 CLIPBOARD selection over a private connection that one detached thread
 * serves. start() builds the State, a hidden window and the atoms, then runs loop(). loop()
 * handles server events, runs tasks posted by own() and read() from other threads, and expires
 * stalled transfers. A pipe wakes the loop when a task arrives or the owner is destroyed. Serving
 * answers TARGETS, TIMESTAMP, three UTF-8 text targets and Latin-1 STRING, and sends large texts
 * in pieces; reading asks for UTF8_STRING and falls back to STRING.
 */
#include "wortfang/platform/x11/selection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "wortfang/base/threads.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/linux/thread_tasks.h"
#include "wortfang/platform/x11/xcb_link.h"

namespace wortfang::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Larger texts go out in pieces (INCR); also well below any server's request limit.
constexpr std::size_t CHUNK = 256 * 1024;
// An incremental transfer whose requestor stops asking is dropped after this long.
constexpr auto TRANSFER_IDLE = std::chrono::seconds(10);
// How long a reader waits for each piece of an incremental answer.
constexpr auto PIECE_WAIT = std::chrono::seconds(2);

// One piece-by-piece answer in progress: the requestor's window and property, the type of each
// piece, the shared text, the bytes already written and when the requestor last asked.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  Clock::time_point last;
};

// Code points above U+00FF become '?', so "ä€" gives two bytes, 0xE4 and '?'.
std::string to_latin1(const std::string& utf8) {
  std::string out;
  for (char32_t cp : utf8_decode(utf8)) out += cp <= 0xFF ? static_cast<char>(cp) : '?';
  return out;
}

// Each byte is its own code point, so byte 0xE4 becomes "ä" as two UTF-8 bytes.
std::string from_latin1(const std::string& bytes) {
  std::u32string cps;
  for (unsigned char c : bytes) cps.push_back(c);
  return utf8_encode(cps);
}

}  // namespace

// The loop thread's lambda holds a shared_ptr to it, so it lives until loop() returns even after
// the SelectionOwner is gone.
struct SelectionOwner::State {
  std::unique_ptr<Link> link;
  xcb_window_t window = 0;
  xcb_atom_t clipboard = 0, targets = 0, timestamp = 0, utf8 = 0, text = 0, text_plain = 0, incr = 0, stamp = 0,
             incoming = 0;
  // wake_up() writes to [1] from any thread and the loop polls [0]; start() makes both ends
  // non-blocking.
  int wake[2] = {-1, -1};
  // Set by the destructor; loop() ends at its next check.
  std::atomic<bool> stopped{false};
  // Set once loop() has ended; alive() reports its negation, so own() and read() refuse at once.
  std::atomic<bool> dead{false};

  ThreadTasks tasks;

  // Loop thread only.
  std::shared_ptr<const std::string> owned_text;
  // Server time at which ownership was taken; answered for TIMESTAMP and compared with request
  // times in serve().
  xcb_timestamp_t owned_since = 0;
  std::vector<Transfer> transfers;

  ~State() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  xcb_connection_t* c() const { return link->conn(); }

  void wake_up() {
    const char byte = 1;
    // A full pipe already holds a pending wake, so a failed non-blocking write does no harm.
    [[maybe_unused]] auto n = ::write(wake[1], &byte, 1);
  }

  void loop() {
    while (!stopped && !link->broken()) {
      while (auto* ev = xcb_poll_for_event(c())) {
        dispatch(ev);
        std::free(ev);
      }
      // Tasks posted by own() and read() run here, so the requests they make go out from this
      // thread.
      tasks.run_all();
      expire_transfers();
      // Requests made while dispatching and by tasks must reach the server before poll blocks, or
      // their answers never come.
      xcb_flush(c());
      // With transfers pending the wait is capped at one second so expire_transfers() keeps
      // running; otherwise only X input or the wake pipe ends it.
      pollfd fds[2] = {{xcb_get_file_descriptor(c()), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, transfers.empty() ? -1 : 1000);
      char buf[64];
      // Empties the pipe so the next poll blocks again; the non-blocking read end stops this loop
      // when it is empty.
      while (::read(wake[0], buf, sizeof buf) > 0) {
      }
    }
    dead = true;
    // Whoever still waits gets no answer and runs into its time-out; drop the promises now.
    tasks.drop_all();
  }

  // Pulls events until one satisfies `match` (returned) or the deadline passes; every other
  // event is handled as usual meanwhile.
  Reply<xcb_generic_event_t> wait_for(const std::function<bool(const xcb_generic_event_t*)>& match,
                                      Clock::time_point deadline) {
    // Sends whatever the caller has just requested.
    xcb_flush(c());
    while (!link->broken()) {
      while (auto* ev = xcb_poll_for_event(c())) {
        if (match(ev)) return Reply<xcb_generic_event_t>(ev);
        dispatch(ev);
        std::free(ev);
      }
      // Remaining time in whole milliseconds; less than 1 ms left counts as expired.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
    // Deadline passed or connection broken; the caller gets an empty Reply.
    return nullptr;
  }

  void dispatch(const xcb_generic_event_t* ev) {
    // Masking off the top bit lets events delivered by SendEvent match their type too.
    switch (ev->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        serve(reinterpret_cast<const xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(ev);
        // Another client took the clipboard: forgetting the text makes serve() refuse and read()
        // ask the new owner.
        if (clear->selection == clipboard) owned_text.reset();
        break;
      }
      case XCB_PROPERTY_NOTIFY:
        continue_transfer(reinterpret_cast<const xcb_property_notify_event_t*>(ev));
        break;
      default:
        break;  // errors about vanished requestor windows among them
    }
  }

  // --- owning -------------------------------------------------------------------------------

  bool take(std::shared_ptr<const std::string> text) {
    // The ownership time must be a real server time: a zero-length append yields one.
    xcb_change_property(c(), XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, "");
    // Stays CurrentTime when no PropertyNotify carrying the server time arrives within one second.
    xcb_timestamp_t when = XCB_CURRENT_TIME;
    auto ev = wait_for(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
          return p->window == window && p->atom == stamp;
        },
        Clock::now() + std::chrono::seconds(1));
    if (ev) when = reinterpret_cast<const xcb_property_notify_event_t*>(ev.get())->time;
    xcb_set_selection_owner(c(), window, clipboard, when);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), clipboard), nullptr));
    // SetSelectionOwner has no reply and the server ignores it for an out-of-range time, so a
    // round trip checks that the window really owns the clipboard.
    if (!owner || owner->owner != window) return false;
    owned_text = std::move(text);
    owned_since = when;
    return true;
  }

  // Tells the requestor the answer is in `property`; XCB_ATOM_NONE means refused.
  void reply_notify(const xcb_selection_request_event_t* req, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req->time;
    n.requestor = req->requestor;
    n.selection = req->selection;
    n.target = req->target;
    n.property = property;
    char raw[32] = {};
    // xcb_send_event takes a 32-byte event record.
    std::memcpy(raw, &n, std::min(sizeof n, sizeof raw));
    // With no propagation and an empty mask, the server delivers the event to the client that
    // created the requestor window.
    xcb_send_event(c(), 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, raw);
  }

  void serve(const xcb_selection_request_event_t* req) {
    // Clients from before ICCCM 2 name no property; the target then serves as one.
    const xcb_atom_t property = req->property != XCB_ATOM_NONE ? req->property : req->target;
    // A request stamped before owned_since means an earlier owner and is refused, e.g. 4990
    // against 5000; CurrentTime always passes.
    const bool ours = req->selection == clipboard && owned_text &&
                      (req->time == XCB_CURRENT_TIME || req->time >= owned_since);
    if (!ours) return reply_notify(req, XCB_ATOM_NONE);

    if (req->target == targets) {
      // Six atoms in format 32, naming the targets answered below.
      const xcb_atom_t list[] = {targets, timestamp, utf8, text_plain, text, XCB_ATOM_STRING};
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32,
                          sizeof list / sizeof list[0], list);
    } else if (req->target == timestamp) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &owned_since);
    } else if (req->target == utf8 || req->target == text_plain || req->target == text ||
               req->target == XCB_ATOM_STRING) {
      auto data = owned_text;
      // TEXT and UTF8_STRING are both answered as UTF8_STRING; text/plain;charset=utf-8 keeps its
      // own type.
      xcb_atom_t type = req->target == text_plain ? text_plain : utf8;
      if (req->target == XCB_ATOM_STRING) {
        // A separate Latin-1 copy; the shared UTF-8 text stays as it is.
        data = std::make_shared<const std::string>(to_latin1(*owned_text));
        type = XCB_ATOM_STRING;
      }
      // Up to CHUNK (262144 bytes) goes in one property; 262145 bytes start an INCR transfer.
      if (data->size() <= CHUNK) {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, req->requestor, property, type, 8,
                            static_cast<std::uint32_t>(data->size()), data->data());
      } else {
        start_transfer(req->requestor, property, type, std::move(data));
      }
    } else {
      // Any other target is refused and no property is written.
      return reply_notify(req, XCB_ATOM_NONE);
    }
    // Sent only after the property is written, since the requestor reads it on this notice; for
    // INCR it finds the size marker there.
    reply_notify(req, property);
  }

  void start_transfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                      std::shared_ptr<const std::string> data) {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Watching property changes on the requestor's window lets its deletions drive
    // continue_transfer().
    xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(data->size());
    // The INCR property holds the total size as one 32-bit value.
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
    // A repeated request on the same window and property replaces the unfinished one.
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers.push_back(Transfer{requestor, property, type, std::move(data), 0, Clock::now()});
  }

  void continue_transfer(const xcb_property_notify_event_t* ev) {
    // Only a deletion asks for the next piece; new values, our own writes among them, are ignored.
    if (ev->state != XCB_PROPERTY_DELETE) return;
    auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
      return t.requestor == ev->window && t.property == ev->atom;
    });
    if (it == transfers.end()) return;
    // offset never exceeds the size, so n is 0 only after the last byte; 614400 bytes go out as
    // 262144, 262144, 90112, then 0.
    const std::size_t n = std::min(CHUNK, it->data->size() - it->offset);
    // The last piece has length zero and ends the transfer.
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                        static_cast<std::uint32_t>(n), it->data->data() + it->offset);
    it->offset += n;
    it->last = Clock::now();
    if (n == 0) finish_transfer(it);
  }

  // Stops watching the requestor's window only when no other transfer still writes to it.
  void finish_transfer(std::vector<Transfer>::iterator it) {
    const xcb_window_t w = it->requestor;
    transfers.erase(it);
    const bool more = std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.requestor == w; });
    if (!more) {
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c(), w, XCB_CW_EVENT_MASK, &none);
    }
  }

  void expire_transfers() {
    const auto now = Clock::now();
    for (auto it = transfers.begin(); it != transfers.end();) {
      if (now - it->last > TRANSFER_IDLE) {
        finish_transfer(it);
        // finish_transfer() erased one element and invalidated `it`, so the scan starts over.
        it = transfers.begin();
      } else {
        ++it;
      }
    }
  }

  // --- reading ------------------------------------------------------------------------------

  // Reads and deletes our incoming property; the type comes back in `type`.
  std::optional<std::string> take_property(xcb_atom_t& type) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c(), xcb_get_property(c(), 1, window, incoming, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff), nullptr));
    if (!reply) return std::nullopt;
    type = reply->type;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int len = xcb_get_property_value_length(reply.get());
    // A negative length counts as empty.
    return std::string(bytes, bytes + std::max(len, 0));
  }

  bool is_incoming(const xcb_generic_event_t* e, std::uint8_t state) const {
    if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
    return p->window == window && p->atom == incoming && p->state == state;
  }

  // Collects pieces until an empty one; each must arrive within PIECE_WAIT (2 s) of the last, with
  // no limit on how many there are.
  std::optional<std::string> read_incremental() {
    std::string out;
    while (true) {
      if (!wait_for([&](const xcb_generic_event_t* e) { return is_incoming(e, XCB_PROPERTY_NEW_VALUE); },
                    Clock::now() + PIECE_WAIT))
        return std::nullopt;
      xcb_atom_t type = 0;
      auto piece = take_property(type);
      if (!piece) return std::nullopt;
      if (piece->empty()) return out;
      out += *piece;
    }
  }

  // Converts the selection to `target`; "" when refused, nothing when nobody answered in time.
  std::optional<std::string> convert(xcb_atom_t target, Clock::time_point deadline, bool& refused) {
    refused = false;
    // Deleting first keeps a stale value from being taken as the answer.
    xcb_delete_property(c(), window, incoming);
    xcb_convert_selection(c(), window, clipboard, target, incoming, XCB_CURRENT_TIME);
    auto ev = wait_for(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window && n->selection == clipboard;
        },
        deadline);
    // No SelectionNotify before the deadline.
    if (!ev) return std::nullopt;
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(ev.get())->property == XCB_ATOM_NONE) {
      refused = true;
      return std::string();
    }
    xcb_atom_t type = 0;
    auto bytes = take_property(type);
    if (!bytes) return std::nullopt;
    // take_property() already deleted the INCR property, which tells the owner to send the first
    // piece.
    if (type == incr) bytes = read_incremental();
    if (!bytes) return std::nullopt;
    // Only STRING arrives as Latin-1.
    return target == XCB_ATOM_STRING ? from_latin1(*bytes) : utf8_clean(*bytes);
  }

  std::optional<std::string> read(Clock::time_point deadline) {
    // Our own text is returned without a request to the server, which would come back to this same
    // thread.
    if (owned_text) return *owned_text;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), clipboard), nullptr));
    if (!owner) return std::nullopt;
    // No owner gives "", so an empty clipboard differs from no answer.
    if (owner->owner == XCB_WINDOW_NONE) return std::string();
    // UTF8_STRING first, then STRING, both against the same deadline.
    for (xcb_atom_t target : {utf8, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
      bool refused = false;
      auto text = convert(target, deadline, refused);
      // Only a refusal moves on: no answer returns nothing without trying STRING, and two refusals
      // give "".
      if (!text || !refused) return text;
    }
    return std::string();
  }
};

std::unique_ptr<SelectionOwner> SelectionOwner::start() {
  auto st = std::make_shared<State>();
  st->link = Link::open();
  if (!st->link) return nullptr;
  // Non-blocking, so wake_up() never stalls and the loop's drain ends; close-on-exec keeps the
  // ends out of child processes.
  if (::pipe2(st->wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto* c = st->link->conn();
  st->window = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // A 1x1 input-only window placed off-screen and never mapped; its property events carry the
  // server time for take() and the pieces for read_incremental().
  xcb_create_window(c, XCB_COPY_FROM_PARENT, st->window, st->link->root(), -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  st->clipboard = st->link->atom("CLIPBOARD");
  st->targets = st->link->atom("TARGETS");
  st->timestamp = st->link->atom("TIMESTAMP");
  st->utf8 = st->link->atom("UTF8_STRING");
  st->text = st->link->atom("TEXT");
  st->text_plain = st->link->atom("text/plain;charset=utf-8");
  st->incr = st->link->atom("INCR");
  st->stamp = st->link->atom("WORTFANG_STAMP");
  st->incoming = st->link->atom("WORTFANG_CLIPBOARD");
  // A failure of the setup requests shows here, before any thread starts.
  if (st->link->broken()) return nullptr;
  // The lambda's copy of st keeps State alive until loop() returns; the thread is never joined.
  NamedThread::start("Zwischenablage", [st] { st->loop(); }).detach();
  return std::unique_ptr<SelectionOwner>(new SelectionOwner(st));
}

SelectionOwner::~SelectionOwner() {
  // Does not wait for the thread; it sees `stopped` once woken.
  state_->stopped = true;
  state_->wake_up();
}

bool SelectionOwner::alive() const { return !state_->dead; }

bool SelectionOwner::own(std::string utf8, double timeout) {
  if (!alive()) return false;
  // Cleaned once and shared, so every target and every transfer serves the same bytes.
  auto text = std::make_shared<const std::string>(utf8_clean(utf8));
  State* st = state_.get();
  const auto waited = std::chrono::duration<double>(timeout);
  // A task that times out or is dropped when the loop ends yields false.
  return st->tasks.call<bool>([st, text] { return st->take(text); }, [st] { st->wake_up(); }, waited)
      .value_or(false);
}

std::optional<std::string> SelectionOwner::read(double timeout) {
  if (!alive()) return std::nullopt;
  // This deadline bounds the first answer inside State::read.
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  State* st = state_.get();
  // An incremental answer may take longer than the first reply; its pieces have their own limit.
  const auto waited = std::chrono::duration<double>(timeout) + std::chrono::seconds(30);
  auto text = st->tasks.call<std::optional<std::string>>([st, deadline] { return st->read(deadline); },
                                                         [st] { st->wake_up(); }, waited);
  // No result from the loop and an unanswered conversion both become nothing.
  return text ? *text : std::nullopt;
}

}  // namespace wortfang::platform::x11
