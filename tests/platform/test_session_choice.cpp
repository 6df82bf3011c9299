// Which session the environment describes, and which desktop backend serves it.
#include <gtest/gtest.h>

#include "wortfang/platform/fake/fake_desktop.h"
#include "wortfang/platform/native_choice.h"
#include "wortfang/platform/session.h"

namespace wortfang::platform {
namespace {

// One row of the session table: the three environment values, given to session_kind_for in the
// order wayland_display, session_type, display, and the kind expected. name becomes the gtest case
// name through the lambda at the instantiation.
struct EnvCase {
  const char* name;
  const char* wayland_display;
  const char* session_type;
  const char* display;
  SessionKind kind;
};

class SessionKindFor : public ::testing::TestWithParam<EnvCase> {};

TEST_P(SessionKindFor, Table) {
  const auto& c = GetParam();
  EXPECT_EQ(session_kind_for(c.wayland_display, c.session_type, c.display), c.kind);
}

// The rows pin down the rules. A non-empty Wayland socket name gives wayland unless the session
// type says x11 (a nested compositor). A session type of "wayland" without a socket name gives
// wayland only while display is empty: ("", "wayland", ":0") gives x11. With everything empty the
// choice falls back to x11.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionKindFor,
    ::testing::Values(EnvCase{"plain_x11", "", "", ":0", SessionKind::x11},
                      EnvCase{"x11_session", "", "x11", ":0", SessionKind::x11},
                      EnvCase{"wayland_with_xwayland", "wayland-0", "wayland", ":0", SessionKind::wayland},
                      EnvCase{"wayland_socket_only", "wayland-1", "", "", SessionKind::wayland},
                      EnvCase{"wayland_socket_and_tty_type", "wayland-1", "tty", ":1", SessionKind::wayland},
                      EnvCase{"nested_compositor_in_x11", "wayland-1", "x11", ":0", SessionKind::x11},
                      EnvCase{"wayland_type_without_socket_name", "", "wayland", "", SessionKind::wayland},
                      EnvCase{"wayland_type_but_only_x_named", "", "wayland", ":0", SessionKind::x11},
                      EnvCase{"nothing_at_all", "", "", "", SessionKind::x11}),
    [](const auto& info) { return std::string(info.param.name); });

// wayland_fails makes the Wayland factory throw DesktopError. wayland_chosen says which of the two
// fakes must come back. wayland_tries is how often the Wayland factory may be called.
struct ChoiceCase {
  const char* name;
  SessionKind kind;
  bool wayland_fails;
  bool wayland_chosen;
  int wayland_tries;
};

class DesktopChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DesktopChoice, PicksTheBackendOfTheSession) {
  const auto& c = GetParam();
  const auto wl = std::make_shared<fake::FakeDesktop>();
  const auto x = std::make_shared<fake::FakeDesktop>();
  // Counts calls to the Wayland factory, so the x11 row (0) proves that an X11 session never even
  // tries Wayland.
  int tries = 0;
  const auto chosen = choose_desktop(
      c.kind,
      [&]() -> std::shared_ptr<Desktop> {
        ++tries;
        // Models an unreachable compositor: the "wayland_unreachable" row expects choose_desktop
        // to catch this, call the factory exactly once and hand back the X11 desktop.
        if (c.wayland_fails) throw DesktopError("kein Compositor");
        return wl;
      },
      [&]() -> std::shared_ptr<Desktop> { return x; });
  // Both fakes are the same class, so the raw pointers are compared to check which object came
  // back, not merely its type.
  EXPECT_EQ(chosen.get(),
            c.wayland_chosen ? static_cast<Desktop*>(wl.get()) : static_cast<Desktop*>(x.get()));
  EXPECT_EQ(tries, c.wayland_tries);
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopChoice,
                         ::testing::Values(ChoiceCase{"x11", SessionKind::x11, false, false, 0},
                                           ChoiceCase{"wayland", SessionKind::wayland, false, true, 1},
                                           ChoiceCase{"wayland_unreachable", SessionKind::wayland, true,
                                                      false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wortfang::platform
