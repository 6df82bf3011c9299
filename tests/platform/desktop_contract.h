// The promises of the desktop seam, checked alike on every backend: X11, Wayland, Win32 and the
// fake. desktop_contract.cpp holds the cases; each backend's test program adds a factory and one
// INSTANTIATE_TEST_SUITE_P(<Backend>, DesktopContract, ...) line beside its backend-only cases.
// One thread (the test's), apart from the hotkey source, which runs on a thread of its own.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "wortfang/platform/desktop.h"

namespace wortfang::test {

// Shown for a combination another program holds, on every desktop that grabs keys itself.
inline constexpr const char* TAKEN_TEXT =
    "Die Tastenkombination ist bereits von einem anderen Programm belegt. Bitte in der Konfiguration eine "
    "andere wählen.";

// A text field of another program that has the keyboard focus.
class FocusedField {
 public:
  virtual ~FocusedField() = default;
  // Waits until the field holds `want` and returns it; else what it held last (line ends as "\n").
  virtual std::string wait_for(const std::string& want) = 0;
};

// Another program that holds a combination until it is destroyed.
class HeldCombination {
 public:
  virtual ~HeldCombination() = default;
  virtual bool ok() const = 0;
};

// One backend: the desktop under test, another client of the same desktop, and the user's hands.
class ContractBackend {
 public:
  virtual ~ContractBackend() = default;
  virtual std::shared_ptr<platform::Desktop> desktop() = 0;

  // False where the desktop gives programs no global hotkeys: every grab says `unsupported`.
  virtual bool grabs_hotkeys() const { return true; }
  // False where the desktop lets nobody read the keyboard: keys read up, no modifier held.
  virtual bool tells_key_state() const { return true; }

  // The clipboard as another program reads it, and another program taking it with `text`.
  virtual std::string other_reads_clipboard() = 0;
  virtual void other_sets_clipboard(const std::string& text) = 0;
  virtual std::unique_ptr<FocusedField> focused_field() = 0;
  virtual std::unique_ptr<HeldCombination> other_holds(unsigned mods, int vk) = 0;

  // The user presses (and lets go of) a combination; holds or lets go of one key.
  virtual void user_presses(unsigned mods, int vk) = 0;
  virtual void user_key(int vk, bool up) = 0;
};

struct ContractBackendFactory {
  const char* name;
  // Why the backend cannot run here (no rig); empty when it can.
  std::string (*missing)();
  std::unique_ptr<ContractBackend> (*make)();
};
template <class Backend>
std::unique_ptr<ContractBackend> make_backend() {
  return std::make_unique<Backend>();
}
inline std::string runs_anywhere() {
  return {};
}
inline void PrintTo(const ContractBackendFactory& f, std::ostream* os) {
  *os << f.name;
}

// The fixture of the cases; a backend instantiates it with its factory.
class DesktopContract : public ::testing::TestWithParam<ContractBackendFactory> {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<ContractBackend> backend;
  std::shared_ptr<platform::Desktop> desktop;
};
inline std::string contract_name(const ::testing::TestParamInfo<ContractBackendFactory>& info) {
  return info.param.name;
}

// A combination nothing on the test desktops uses, and a second one.
inline constexpr unsigned COMBO_MODS = platform::MOD_CONTROL | platform::MOD_ALT | platform::MOD_SHIFT;
inline constexpr int COMBO_KEY = 0x7A;  // F11
inline constexpr unsigned OTHER_MODS = platform::MOD_CONTROL | platform::MOD_SHIFT;
inline constexpr int OTHER_KEY = 0x78;  // F9

}  // namespace wortfang::test
