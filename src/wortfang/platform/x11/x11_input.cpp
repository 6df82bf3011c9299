#include "wortfang/platform/x11/x11_input.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "wortfang/app/threads.h"

namespace wortfang::platform::x11 {
namespace {

bool is_modifier_vk(std::uint32_t vk) {
  return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LWIN || vk == VK_RWIN;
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
    for (std::size_t k = i; k < j; ++k) syms.insert(syms.end(), static_cast<std::size_t>(per), entries[k].second);
    xcb_change_keyboard_mapping(link.conn(), static_cast<std::uint8_t>(j - i), entries[i].first,
                                static_cast<std::uint8_t>(per), syms.data());
    i = j;
  }
}

// `wait`: make sure the server has it; without, only send it (at process exit nothing may block).
void give_back(InputState& state, bool wait) {
  Link* link = state.get();
  if (!link || state.borrowed.empty()) return;
  std::vector<std::pair<xcb_keycode_t, xcb_keysym_t>> entries;
  for (xcb_keycode_t k : state.borrowed) entries.emplace_back(k, XCB_NO_SYMBOL);
  write_mapping(*link, state.per_keycode, entries);
  if (wait) link->sync();
  else xcb_flush(link->conn());
  state.borrowed.clear();
}

}  // namespace

void give_back_now(InputState& state) {
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (lock.owns_lock()) give_back(state, false);
}

Link* InputState::get() {
  if (link && !link->broken()) return link.get();
  const auto now = std::chrono::steady_clock::now();
  if (link || now - last_try >= std::chrono::seconds(1)) {
    last_try = now;
    link = Link::open();
  }
  return link.get();
}

X11InputSession::X11InputSession(std::shared_ptr<InputState> state, std::unique_lock<std::mutex> lock,
                                 std::span<const KeyEvent> planned)
    : state_(std::move(state)), lock_(std::move(lock)), link_(*state_->link), keymap_(Keymap::fetch(link_.conn())) {
  // Keycodes lent out by an earlier session are spare again for this one; a pending give-back
  // is called off by the new generation.
  ++state_->generation;
  for (xcb_keycode_t k : state_->borrowed) keymap_.forget(k);
  spare_ = keymap_.spare();
  state_->per_keycode = keymap_.per_keycode();
  for (xcb_keysym_t s : {0xffe1u, 0xffe2u}) {
    auto codes = keymap_.keycodes_of(s);
    if (!codes.empty()) {
      shift_ = codes.front();
      break;
    }
  }
  std::vector<xcb_keysym_t> wanted;
  const std::array<std::uint8_t, 32> no_keys{};
  for (const KeyEvent& e : planned) {
    if (e.up) continue;
    const xcb_keysym_t ks = keysym_of(e);
    if (ks == XCB_NO_SYMBOL || std::find(wanted.begin(), wanted.end(), ks) != wanted.end()) continue;
    if (!steps_for(e, no_keys)) wanted.push_back(ks);
  }
  if (!wanted.empty()) assign(wanted);
}

X11InputSession::~X11InputSession() {
  for (xcb_keycode_t k : touched_)
    if (std::find(state_->borrowed.begin(), state_->borrowed.end(), k) == state_->borrowed.end())
      state_->borrowed.push_back(k);
  if (state_->borrowed.empty()) return;
  const std::uint64_t generation = state_->generation;
  NamedThread::start("Tastenbelegung", [state = state_, generation] {
    std::this_thread::sleep_for(KEYMAP_RESTORE_DELAY);
    std::lock_guard lock(state->mutex);
    if (state->generation == generation) give_back(*state, true);
  }).detach();
}

xcb_keysym_t X11InputSession::keysym_of(const KeyEvent& e) const {
  if (e.kind == KeyEvent::Kind::character) return keysym_for_char(static_cast<char32_t>(e.code));
  const auto syms = keysyms_for_vk(static_cast<int>(e.code));
  return syms.empty() ? XCB_NO_SYMBOL : syms.front();
}

std::optional<std::vector<X11InputSession::Step>> X11InputSession::steps_for(const KeyEvent& e,
                                                                             const std::array<std::uint8_t, 32>& keys) {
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
  if (auto place = keymap_.place_of(ks)) {
    if (place->column == 0) return std::vector<Step>{{place->keycode, press}};
    if (shift_) {
      if (press) return std::vector<Step>{{shift_, true}, {place->keycode, true}};
      return std::vector<Step>{{place->keycode, false}, {shift_, false}};
    }
  }
  auto it = assigned_.find(ks);
  if (it == assigned_.end()) return std::nullopt;
  return std::vector<Step>{{it->second, press}};
}

void X11InputSession::assign(const std::vector<xcb_keysym_t>& wanted) {
  if (spare_.empty()) return;
  // Keys typed on the old assignment must be read before their keycodes change meaning.
  if (remapped_) std::this_thread::sleep_for(KEYMAP_SETTLE);
  assigned_.clear();
  std::vector<std::pair<xcb_keycode_t, xcb_keysym_t>> entries;
  for (std::size_t i = 0; i < wanted.size() && i < spare_.size(); ++i) {
    assigned_[wanted[i]] = spare_[i];
    entries.emplace_back(spare_[i], wanted[i]);
    if (std::find(touched_.begin(), touched_.end(), spare_[i]) == touched_.end()) touched_.push_back(spare_[i]);
  }
  write_mapping(link_, keymap_.per_keycode(), entries);
  link_.sync();
  std::this_thread::sleep_for(KEYMAP_SETTLE);
  remapped_ = true;
}

SendResult X11InputSession::send(std::span<const KeyEvent> events) {
  SendResult result;
  if (link_.broken()) return {0, XCB_CONN_ERROR};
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

  const auto keys = query_keys(c);
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto steps = steps_for(events[i], keys);
    if (!steps) {
      if (!settle_sent()) return result;
      // More characters than spare keycodes: the next ones take the spare keycodes over.
      std::vector<xcb_keysym_t> wanted;
      for (std::size_t j = i; j < events.size(); ++j) {
        const xcb_keysym_t ks = keysym_of(events[j]);
        if (events[j].up || ks == XCB_NO_SYMBOL || std::find(wanted.begin(), wanted.end(), ks) != wanted.end())
          continue;
        if (keymap_.place_of(ks) || (events[j].kind == KeyEvent::Kind::key &&
                                     !keycodes_for_vk(keymap_, static_cast<int>(events[j].code)).empty()))
          continue;
        wanted.push_back(ks);
      }
      // An up event whose key lost its place goes to the first place again.
      const xcb_keysym_t need = keysym_of(events[i]);
      if (std::find(wanted.begin(), wanted.end(), need) == wanted.end()) wanted.insert(wanted.begin(), need);
      assign(wanted);
      steps = steps_for(events[i], keys);
      if (!steps) {
        result.error_code = -1;  // no spare keycode on this keymap
        return result;
      }
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (const Step& s : *steps)
      cookies.push_back(xcb_test_fake_input_checked(c, s.press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, s.keycode,
                                                    XCB_CURRENT_TIME, link_.root(), 0, 0, 0));
    sent.push_back(std::move(cookies));
  }
  settle_sent();
  return result;
}

}  // namespace wortfang::platform::x11
