#include "wortfang/platform/x11/x11_input.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "wortfang/base/threads.h"

namespace wortfang::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr xcb_keysym_t CAPS_LOCK = 0xffe5;

bool is_modifier_vk(std::uint32_t vk) {
  return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LWIN || vk == VK_RWIN;
}

bool contains(const auto& range, const auto& value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}

// One request per run of neighbouring keycodes: each request makes every client re-read.
void write_mapping(const Link& link, int per, std::vector<std::pair<xcb_keycode_t, xcb_keysym_t>> entries) {
  std::sort(entries.begin(), entries.end());
  per = std::max(per, 1);
  std::size_t i = 0;
  while (i < entries.size()) {
    std::size_t j = i + 1;
    while (j < entries.size() && entries[j].first == entries[j - 1].first + 1) ++j;
    std::vector<xcb_keysym_t> syms;
    // The same keysym in every column: Shift and the group cannot change what the key types.
    for (std::size_t k = i; k < j; ++k)
      syms.insert(syms.end(), static_cast<std::size_t>(per), entries[k].second);
    xcb_change_keyboard_mapping(link.conn(), static_cast<std::uint8_t>(j - i), entries[i].first,
                                static_cast<std::uint8_t>(per), syms.data());
    i = j;
  }
}

std::string host_name() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "?";
  return host;
}

std::string program_of(pid_t pid) {
  std::error_code ec;
  const auto target =
      std::filesystem::read_symlink(pid ? "/proc/" + std::to_string(pid) + "/exe" : "/proc/self/exe", ec);
  return ec ? std::string() : target.filename().string();
}

// Marks on the root window which keycodes carry our characters, so that a later run can give back
// what a killed one left.
void write_marker(const Link& link, const std::vector<xcb_keycode_t>& lent) {
  const xcb_atom_t atom = link.atom(LENT_PROPERTY);
  if (lent.empty()) {
    xcb_delete_property(link.conn(), link.root(), atom);
    return;
  }
  std::string text = host_name() + " " + std::to_string(::getpid());
  for (xcb_keycode_t k : lent) text += " " + std::to_string(k);
  xcb_change_property(link.conn(), XCB_PROP_MODE_REPLACE, link.root(), atom, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
}

// Under `state.lent_mutex`.
void give_back_locked(InputState& state, const Link& link) {
  if (state.lent.empty()) return;
  std::vector<std::pair<xcb_keycode_t, xcb_keysym_t>> entries;
  for (xcb_keycode_t k : state.lent) entries.emplace_back(k, XCB_NO_SYMBOL);
  write_mapping(link, state.per_keycode, entries);
  state.lent.clear();
  write_marker(link, state.lent);
  link.sync();
}

std::uint16_t pointer_state(const Link& link) {
  Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(link.conn(), xcb_query_pointer(link.conn(), link.root()), nullptr));
  return reply ? reply->mask : 0;
}

std::vector<xcb_atom_t> atom_list(const Link& link, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      link.conn(), xcb_get_property(link.conn(), 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
  if (!reply || reply->format != 32) return {};
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  return {atoms, atoms + xcb_get_property_value_length(reply.get()) / 4};
}

// The client window that has the keyboard focus, with whether it answers pings; nothing when the
// focus is on no client window.
std::optional<std::pair<xcb_window_t, bool>> focused_client(const Link& link, xcb_atom_t wm_protocols,
                                                            xcb_atom_t ping) {
  auto* c = link.conn();
  Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return std::nullopt;
  xcb_window_t w = focus->focus;
  for (int depth = 0; depth < 64 && w != XCB_NONE && w != link.root(); ++depth) {
    const auto protocols = atom_list(link, w, wm_protocols);
    if (!protocols.empty()) return std::pair{w, contains(protocols, ping)};
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) break;
    w = tree->parent;
  }
  return std::nullopt;
}

void select_root_events(const Link& link, std::uint32_t mask) {
  xcb_change_window_attributes(link.conn(), link.root(), XCB_CW_EVENT_MASK, &mask);
}

void drain_events(const Link& link) {
  while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(link.conn())}) {
  }
}

}  // namespace

void give_back(InputState& state, const Link& link) {
  std::lock_guard lent(state.lent_mutex);
  give_back_locked(state, link);
}

void give_back_at_exit(InputState& state) {
  std::lock_guard lent(state.lent_mutex);
  state.closed = true;
  if (state.lent.empty()) return;
  // The session's connection may be in use on another thread.
  if (auto link = Link::open()) give_back_locked(state, *link);
}

void repair_left_behind(const Link& link) {
  const xcb_atom_t atom = link.atom(LENT_PROPERTY, true);
  if (atom == XCB_ATOM_NONE) return;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      link.conn(), xcb_get_property(link.conn(), 0, link.root(), atom, XCB_ATOM_STRING, 0, 1024), nullptr));
  if (!reply || reply->format != 8) return;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  std::istringstream in(std::string(bytes, bytes + xcb_get_property_value_length(reply.get())));
  std::string host;
  long pid = 0;
  if (!(in >> host >> pid) || host != host_name() || pid <= 0 || pid > INT_MAX) return;
  // A running instance still owns them (or a process of another program got the number).
  if (pid == ::getpid()) return;
  if ((::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) &&
      program_of(static_cast<pid_t>(pid)) == program_of(0))
    return;
  const Keymap keymap = Keymap::fetch(link.conn());
  std::vector<std::pair<xcb_keycode_t, xcb_keysym_t>> entries;
  int code = 0;
  while (in >> code) {
    if (code < 0 || code > 255) continue;
    const auto k = static_cast<xcb_keycode_t>(code);
    // Ours carry one keysym wherever they carry one (the server may leave out repeated columns);
    // anything else was changed by someone else since.
    const xcb_keysym_t first = keymap.sym(k, 0);
    bool ours = first != XCB_NO_SYMBOL;
    for (int c = 1; c < keymap.per_keycode() && ours; ++c)
      ours = keymap.sym(k, c) == first || keymap.sym(k, c) == XCB_NO_SYMBOL;
    if (ours) entries.emplace_back(k, XCB_NO_SYMBOL);
  }
  write_mapping(link, keymap.per_keycode(), entries);
  xcb_delete_property(link.conn(), link.root(), atom);
  link.sync();
}

std::uint32_t InputState::next_ping() {
  // Past the end the numbers start again above those of the counting window managers.
  if (++ping_serial < 0x01000000u) ping_serial = 0x01000000u;
  return ping_serial;
}

Link* InputState::get() {
  if (link && !link->broken()) return link.get();
  const auto now = Clock::now();
  if (link || now - last_try >= std::chrono::seconds(1)) {
    last_try = now;
    link = Link::open();
  }
  return link.get();
}

X11InputSession::X11InputSession(std::shared_ptr<InputState> state, std::unique_lock<std::mutex> lock,
                                 std::span<const KeyEvent> planned)
    : state_(std::move(state)),
      lock_(std::move(lock)),
      link_(*state_->link),
      keymap_(Keymap::fetch(link_.conn())),
      planned_(planned.begin(), planned.end()) {
  // Keycodes lent out by an earlier session are spare again for this one; a pending give-back
  // is called off by the new generation.
  ++state_->generation;
  {
    std::lock_guard lent(state_->lent_mutex);
    for (xcb_keycode_t k : state_->lent) keymap_.forget(k);
    state_->per_keycode = keymap_.per_keycode();
    // An earlier receiver that could not be asked may still have keys of them to read.
    dirty_ = !state_->lent.empty();
  }
  spare_ = keymap_.spare();
  for (xcb_keysym_t s : {0xffe1u, 0xffe2u}) {
    auto codes = keymap_.keycodes_of(s);
    if (!codes.empty()) {
      shift_ = codes.front();
      break;
    }
  }
  const bool typing = std::any_of(planned_.begin(), planned_.end(),
                                  [](const KeyEvent& e) { return e.kind == KeyEvent::Kind::character; });
  if (!typing) return;
  const std::uint16_t mods = pointer_state(link_);
  // With another group locked, the keys of the first group type other characters.
  direct_ = ((mods >> 13) & 3) == 0;
  // With Lock on, clients turn every letter into its other case, also those on spare keycodes.
  if (mods & XCB_MOD_MASK_LOCK) {
    const auto codes = keymap_.keycodes_of(CAPS_LOCK);
    if (!codes.empty()) caps_lock_ = codes.front();
  }
  wm_protocols_ = link_.atom("WM_PROTOCOLS");
  net_wm_ping_ = link_.atom("_NET_WM_PING");
  note_receiver();
}

X11InputSession::~X11InputSession() {
  finish();
  drain_events(link_);
  std::lock_guard lent(state_->lent_mutex);
  if (state_->lent.empty() || state_->closed) return;
  // The receiver could not say that it has read everything: give it time.
  const std::uint64_t generation = state_->generation;
  NamedThread::start("Tastenbelegung", [state = state_, generation] {
    std::this_thread::sleep_for(KEYMAP_RESTORE_DELAY);
    std::lock_guard lock(state->mutex);
    if (state->generation != generation) return;
    if (Link* link = state->get()) give_back(*state, *link);
  }).detach();
}

xcb_keysym_t X11InputSession::keysym_of(const KeyEvent& e) const {
  if (e.kind == KeyEvent::Kind::character) return keysym_for_char(static_cast<char32_t>(e.code));
  const auto syms = keysyms_for_vk(static_cast<int>(e.code));
  return syms.empty() ? XCB_NO_SYMBOL : syms.front();
}

bool X11InputSession::on_keymap(const KeyEvent& e) const {
  if (e.kind == KeyEvent::Kind::key) return !keycodes_for_vk(keymap_, static_cast<int>(e.code)).empty();
  if (!direct_) return false;
  const auto place = keymap_.place_of(keysym_of(e));
  return place && (place->column == 0 || shift_);
}

std::optional<std::vector<X11InputSession::Step>> X11InputSession::steps_for(
    const KeyEvent& e, const std::array<std::uint8_t, 32>& keys) {
  const xcb_keysym_t ks = keysym_of(e);
  const bool press = !e.up;
  if (e.kind == KeyEvent::Kind::key) {
    auto codes = keycodes_for_vk(keymap_, static_cast<int>(e.code));
    if (codes.empty()) {
      auto it = assigned_.find(ks);
      if (it == assigned_.end()) return std::nullopt;
      codes = {it->second};
    }
    if (e.up && is_modifier_vk(e.code)) {
      // Whichever side is held goes up; with none held the release is harmless.
      std::vector<Step> steps;
      for (xcb_keycode_t k : codes)
        if (is_down(keys, k)) steps.push_back({k, false});
      if (steps.empty()) steps.push_back({codes.front(), false});
      return steps;
    }
    return std::vector<Step>{{codes.front(), press}};
  }
  if (e.up) {
    // A character goes up on the keycode it went down on, whatever that carries by now.
    if (auto held = held_.find(e.code); held != held_.end()) return std::vector<Step>{{held->second, false}};
  }
  if (on_keymap(e)) {
    const auto place = keymap_.place_of(ks);
    if (place->column == 0) return std::vector<Step>{{place->keycode, press}};
    if (press) return std::vector<Step>{{shift_, true}, {place->keycode, true}};
    return std::vector<Step>{{place->keycode, false}, {shift_, false}};
  }
  auto it = assigned_.find(ks);
  if (it == assigned_.end()) return std::nullopt;
  return std::vector<Step>{{it->second, press}};
}

bool X11InputSession::assign(std::span<const KeyEvent> coming) {
  // The characters of the coming events in order, each once, as many as there are spare keycodes
  // that are not held down.
  std::vector<xcb_keycode_t> usable;
  for (xcb_keycode_t k : spare_)
    if (std::none_of(held_.begin(), held_.end(), [k](const auto& h) { return h.second == k; }))
      usable.push_back(k);
  std::vector<xcb_keysym_t> wanted;
  for (const KeyEvent& e : coming) {
    if (wanted.size() >= usable.size()) break;
    if (e.up || on_keymap(e)) continue;
    const xcb_keysym_t ks = keysym_of(e);
    if (ks != XCB_NO_SYMBOL && !contains(wanted, ks)) wanted.push_back(ks);
  }
  if (wanted.empty()) return false;
  // Characters that stay keep their keycodes; the others take the keycodes of those that go.
  std::map<xcb_keysym_t, xcb_keycode_t> next;
  std::vector<xcb_keycode_t> taken;
  for (xcb_keysym_t ks : wanted)
    if (auto it = assigned_.find(ks); it != assigned_.end() && contains(usable, it->second)) {
      next[ks] = it->second;
      taken.push_back(it->second);
    }
  std::vector<std::pair<xcb_keycode_t, xcb_keysym_t>> entries;
  auto free_code = usable.begin();
  for (xcb_keysym_t ks : wanted) {
    if (next.count(ks)) continue;
    while (contains(taken, *free_code)) ++free_code;
    next[ks] = *free_code;
    taken.push_back(*free_code);
    entries.emplace_back(*free_code, ks);
  }
  {
    std::lock_guard lent(state_->lent_mutex);
    if (state_->closed) return false;
    for (const auto& [k, ks] : entries)
      if (!contains(state_->lent, k)) state_->lent.push_back(k);
    write_marker(link_, state_->lent);
    write_mapping(link_, keymap_.per_keycode(), entries);
    // Done while the exit path waits, so that it comes after.
    link_.sync();
  }
  assigned_ = std::move(next);
  remapped_ = true;
  // A client that cannot be asked re-reads the keymap in its own time.
  if (unanswerable_) std::this_thread::sleep_for(KEYMAP_SETTLE);
  return true;
}

void X11InputSession::note_receiver() {
  if (auto client = focused_client(link_, wm_protocols_, net_wm_ping_)) {
    if (!client->second) {
      unanswerable_ = true;
    } else if (!contains(receivers_, client->first)) {
      // The answers go to the root window, for those who watch its structure (Qt) or its
      // children's (GTK, as the standard has it).
      if (receivers_.empty())
        select_root_events(link_, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
      receivers_.push_back(client->first);
    }
  } else {
    unanswerable_ = true;
  }
}

bool X11InputSession::wait_for_receiver() {
  link_.sync();
  // The focus may have moved since the last keys: everyone who got some must have read them.
  note_receiver();
  std::vector<std::pair<xcb_window_t, std::uint32_t>> pings;
  for (xcb_window_t w : receivers_) {
    // The answer names the ping by this number in the place of a timestamp, and the window it
    // was sent to; toolkits send the message back unread.
    const std::uint32_t token = state_->next_ping();
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = w;
    ping.type = wm_protocols_;
    ping.data.data32[0] = net_wm_ping_;
    ping.data.data32[1] = token;
    ping.data.data32[2] = w;
    xcb_send_event(link_.conn(), 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
    pings.emplace_back(w, token);
  }
  xcb_flush(link_.conn());
  if (!await_pings(pings)) return false;
  if (unanswerable_) std::this_thread::sleep_for(KEYMAP_SETTLE);
  dirty_ = false;
  return true;
}

bool X11InputSession::await_pings(const std::vector<std::pair<xcb_window_t, std::uint32_t>>& pings) {
  std::set<std::pair<xcb_window_t, std::uint32_t>> pending(pings.begin(), pings.end());
  const auto deadline = Clock::now() + TARGET_ANSWER_TIMEOUT;
  auto* c = link_.conn();
  while (!pending.empty()) {
    while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(c)}) {
      if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e.get());
      // Only the window itself answers for it: a window manager's ping of another window (or of
      // this one) proves nothing about the keys.
      if (m->type == wm_protocols_ && m->format == 32 && m->data.data32[0] == net_wm_ping_)
        pending.erase({m->data.data32[2], m->data.data32[1]});
    }
    if (pending.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || link_.broken()) return false;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
  return true;
}

void X11InputSession::toggle_lock() {
  for (bool press : {true, false})
    xcb_test_fake_input(link_.conn(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, caps_lock_, XCB_CURRENT_TIME,
                        link_.root(), 0, 0, 0);
  unlocked_ = !unlocked_;
}

bool X11InputSession::finish() {
  if (finished_) return finish_ok_;
  finished_ = true;
  if (link_.broken()) return finish_ok_ = false;
  if (unlocked_) toggle_lock();
  if (remapped_) {
    if (dirty_ && !wait_for_receiver()) finish_ok_ = false;
    // Every receiver has read the keys: nothing is typed on the lent keycodes any more.
    else if (!unanswerable_)
      give_back(*state_, link_);
  }
  if (!receivers_.empty()) select_root_events(link_, 0);
  link_.sync();
  if (unconfirmed_) finish_ok_ = false;
  return finish_ok_;
}

bool X11InputSession::settle() {
  return finish();
}

SendResult X11InputSession::send(std::span<const KeyEvent> events) {
  SendResult result;
  if (link_.broken() || finished_) return {0, XCB_CONN_ERROR};
  auto* c = link_.conn();
  std::vector<std::vector<xcb_void_cookie_t>> sent;

  // Counts the events the server took, from the front; false at the first refused one.
  auto settle_sent = [&]() {
    bool ok = true;
    for (auto& cookies : sent) {
      for (auto cookie : cookies) {
        if (!ok) {
          xcb_discard_reply(c, cookie.sequence);
          continue;
        }
        Reply<xcb_generic_error_t> err(xcb_request_check(c, cookie));
        if (err) {
          ok = false;
          result.error_code = err->error_code;
        }
      }
      if (ok && link_.broken()) {
        ok = false;
        result.error_code = XCB_CONN_ERROR;
      }
      if (ok) ++result.delivered;
    }
    sent.clear();
    return ok;
  };

  // Ahead of the coming events: the rest of the plan when the caller follows it, else these.
  const bool follows_plan = position_ + events.size() <= planned_.size() &&
                            std::equal(events.begin(), events.end(), planned_.begin() + position_);
  const auto keys = query_keys(c);
  if (caps_lock_ && !unlocked_) toggle_lock();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& e = events[i];
    auto steps = steps_for(e, keys);
    if (!steps) {
      if (!settle_sent()) return result;
      if (dirty_) {
        if (!wait_for_receiver()) {
          result.error_code = TARGET_DID_NOT_ANSWER;
          return result;
        }
        // A receiver that cannot be asked may still read earlier keys with the new keymap.
        if (unanswerable_) unconfirmed_ = true;
      }
      const auto coming =
          follows_plan ? std::span<const KeyEvent>(planned_).subspan(position_ + i) : events.subspan(i);
      if (assign(coming)) steps = steps_for(e, keys);
      if (!steps) {
        result.error_code = NO_SPARE_KEYCODE;
        return result;
      }
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (const Step& s : *steps) {
      cookies.push_back(xcb_test_fake_input_checked(c, s.press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, s.keycode,
                                                    XCB_CURRENT_TIME, link_.root(), 0, 0, 0));
      if (contains(spare_, s.keycode)) dirty_ = true;
    }
    if (e.kind == KeyEvent::Kind::character) {
      if (e.up)
        held_.erase(e.code);
      else if (steps->size() == 1 && contains(spare_, steps->front().keycode))
        held_[e.code] = steps->front().keycode;
    }
    sent.push_back(std::move(cookies));
  }
  settle_sent();
  if (follows_plan) position_ += result.delivered;
  return result;
}

}  // namespace wortfang::platform::x11
