// The fake desktop held to the promises of the real ones: the units above the seam are tested
// against it, so it must behave as they do.
#include <gtest/gtest.h>

#include "platform/desktop_contract.h"
#include "wortfang/base/utf8.h"
#include "wortfang/platform/fake/fake_desktop.h"

namespace wortfang::test {
namespace {

using platform::fake::FakeDesktop;

// The field reads the events sent after it got the focus, as a window would: characters, Enter,
// and Ctrl+V for the clipboard.
class FakeField final : public FocusedField {
 public:
  // from_ is the count of events already sent when the field is made, so wait_for reads only what
  // arrived after the field got the focus, as a real field would.
  explicit FakeField(std::shared_ptr<FakeDesktop> fake)
      : fake_(std::move(fake)), from_(fake_->sent_events().size()) {}
  // The argument is ignored. Each call replays everything from from_ onward: characters count on
  // key-down, Enter adds a newline and V adds the clipboard text while Control is down. For
  // example, Control down, V down, V up, Control up with clipboard "ab" gives "ab".
  std::string wait_for(const std::string&) override {
    const auto events = fake_->sent_events();
    std::u32string text;
    bool ctrl = false;
    for (std::size_t i = from_; i < events.size(); ++i) {
      const platform::KeyEvent& e = events[i];
      if (e.kind == platform::KeyEvent::Kind::character) {
        if (!e.up) text += static_cast<char32_t>(e.code);
      } else if (e.code == platform::VK_CONTROL) {
        // Only the last Control event counts, so a V press pastes only between a Control down and
        // its release.
        ctrl = !e.up;
      } else if (!e.up && e.code == platform::VK_RETURN) {
        text += U'\n';
      } else if (!e.up && e.code == platform::VK_V && ctrl) {
        // The clipboard is read at replay time, not at the time of the press. An empty clipboard
        // pastes nothing.
        text += utf8_decode(fake_->clipboard_content().value_or(""));
      }
    }
    return utf8_encode(text);
  }

 private:
  std::shared_ptr<FakeDesktop> fake_;
  std::size_t from_;
};

class FakeHold final : public HeldCombination {
 public:
  FakeHold(std::shared_ptr<FakeDesktop> fake, unsigned mods, int vk)
      : fake_(std::move(fake)), mods_(mods), vk_(vk) {
    // The combination is taken in the constructor and freed in the destructor, so it is held
    // exactly as long as the object lives.
    fake_->take_combo(mods, vk);
  }
  ~FakeHold() override { fake_->free_combo(mods_, vk_); }
  bool ok() const override { return true; }

 private:
  std::shared_ptr<FakeDesktop> fake_;
  unsigned mods_;
  int vk_;
};

class FakeBackend final : public ContractBackend {
 public:
  std::shared_ptr<platform::Desktop> desktop() override { return fake_; }
  std::string other_reads_clipboard() override { return fake_->clipboard_content().value_or(""); }
  void other_sets_clipboard(const std::string& text) override { fake_->set_clipboard_content(text); }
  std::unique_ptr<FocusedField> focused_field() override { return std::make_unique<FakeField>(fake_); }
  std::unique_ptr<HeldCombination> other_holds(unsigned mods, int vk) override {
    return std::make_unique<FakeHold>(fake_, mods, vk);
  }
  void user_presses(unsigned mods, int vk) override { fake_->hotkey_press(mods, vk); }
  // up picks a release and otherwise a press.
  void user_key(int vk, bool up) override { up ? fake_->release_key(vk) : fake_->press_key(vk); }

 private:
  // One desktop is shared by every method, so fields, holds, clipboard and hotkeys all act on the
  // same state.
  std::shared_ptr<FakeDesktop> fake_ = std::make_shared<FakeDesktop>();
};

// The fake backend is the single parameter of the shared contract suite, so it runs every contract
// test the real backends run.
INSTANTIATE_TEST_SUITE_P(Fake, DesktopContract,
                         ::testing::Values(ContractBackendFactory{"Fake", &runs_anywhere,
                                                                  &make_backend<FakeBackend>}),
                         contract_name);

}  // namespace
}  // namespace wortfang::test
