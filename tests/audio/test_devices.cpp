/*
 * Checks how a device spec string becomes a device index. A spec that is a whole number is
 * returned as the index without consulting the list. Any other spec is matched case-insensitively,
 * non-ASCII letters included, against device names, optionally followed by ' | ' and a host API.
 * The LogFile fixture sends logging to a temp file so the fallback warning can be read back. A
 * spec that matches nothing must raise a RecorderError with a German message, and the self-test
 * binary must keep sound-library chatter off stderr.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/audio/devices.h"

using namespace wortfang;

namespace {

// One connector under several host APIs, as PortAudio lists it on Windows.
const std::vector<InputDevice> DEVICES{
    {1, "Mikrofon (Realtek Audio)", 2, "MME"},
    {4, "Mikrofon (Realtek Audio)", 2, "Windows DirectSound"},
    {7, "Mikrofon (Realtek Audio)", 2, "Windows WASAPI"},
    {9, "Headset | Pro", 1, "Windows WASAPI"},
    {11, "Mikrofon (ÄUßERES)", 1, ""},
};

// One row of the resolution table: the gtest case name, the spec as typed, and the index expected,
// or nullopt when no device is named.
struct ResolveCase {
  const char* name;
  std::string spec;
  std::optional<int> expected;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// Every row resolves against the same five-entry list above, so which entry a loose name picks
// depends on that list's order.
TEST_P(Resolve, GivesIndex) {
  const auto& c = GetParam();
  EXPECT_EQ(resolve_device(c.spec, DEVICES), c.expected);
}

// Worked cases: 'realtek' is part of three names and yields 1, the first in list order. ' |
// Windows WASAPI' has an empty name that every entry matches; the API leaves 7 and 9, so it yields
// 7. 'Headset | Pro |' yields 9 because ' | ' also occurs inside that device's name. 'index' gives
// 8 although no entry has index 8.
INSTANTIATE_TEST_SUITE_P(
    Specs, Resolve,
    ::testing::Values(ResolveCase{"empty", "", std::nullopt}, ResolveCase{"blanks", "  \t ", std::nullopt},
                      ResolveCase{"index", "8", 8}, ResolveCase{"negative_index", "-1", -1},
                      ResolveCase{"index_with_blanks", " 4 ", 4},
                      ResolveCase{"name_and_api", "Mikrofon (Realtek Audio) | Windows WASAPI", 7},
                      ResolveCase{"api_ignores_case", "mikrofon (realtek audio) | windows directsound", 4},
                      ResolveCase{"part_of_name", "realtek", 1},
                      ResolveCase{"separator_inside_name", "Headset | Pro | Windows WASAPI", 9},
                      ResolveCase{"only_separator_and_api", " | Windows WASAPI", 7},
                      ResolveCase{"unicode_case", "äußeres", 11},
                      ResolveCase{"name_with_trailing_separator", "Headset | Pro |", 9}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole-number specs never need the list, so an empty list and the one-argument overload both
// return them unchanged; an empty spec gives nullopt.
TEST(ResolveDevice, IndexSpecsDoNotNeedTheList) {
  EXPECT_EQ(resolve_device("8", {}), 8);
  EXPECT_EQ(resolve_device("-1", {}), -1);
  EXPECT_EQ(resolve_device("8"), 8);
  EXPECT_EQ(resolve_device(""), std::nullopt);
}

// Each test gets a fresh temp directory with DEBUG logging into it, shut down in the destructor,
// so text() shows only that test's lines.
struct LogFile : ::testing::Test {
  test::TempDir dir;
  LogFile() { logging::setup_logging(dir / "log.txt", "DEBUG"); }
  ~LogFile() override { logging::shutdown_logging(); }
  std::string text() { return test::read_file(dir / "log.txt"); }
};

TEST_F(LogFile, UnknownHostApiTakesFirstNameMatchAndWarns) {
  // The name matches indices 1, 4 and 7, but none is under ASIO; the first match in list order, 1
  // (MME), is taken and the warning names it.
  EXPECT_EQ(resolve_device("Mikrofon (Realtek Audio) | ASIO", DEVICES), 1);
  EXPECT_NE(
      text().find("WARNING  [MainThread] wortfang.recorder: Host-API 'ASIO' für 'Mikrofon (Realtek Audio)' "
                  "nicht gefunden, nehme 'Mikrofon (Realtek Audio)' über MME"),
      std::string::npos)
      << text();
}

TEST_F(LogFile, MissingHostApiNameIsCalledUnknown) {
  // Entry 11 has an empty host API, which the warning prints as 'unbekannt'; lower-case 'äußeres'
  // still finds 'ÄUßERES'.
  EXPECT_EQ(resolve_device("äußeres | ALSA", DEVICES), 11);
  EXPECT_NE(text().find("nehme 'Mikrofon (ÄUßERES)' über unbekannt"), std::string::npos) << text();
}

// A spec that must fail, paired with the exact RecorderError text expected.
struct BadSpec {
  const char* name;
  std::string spec;
  std::string message;
};

class Unresolvable : public ::testing::TestWithParam<BadSpec> {};

TEST_P(Unresolvable, RaisesGermanRecorderError) {
  const auto& c = GetParam();
  try {
    // FAIL() is reached only if resolve_device returns; an exception of any other type escapes and
    // fails the test on its own.
    resolve_device(c.spec, DEVICES);
    FAIL() << "no error for " << c.name;
  } catch (const RecorderError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// The quoted spec is trimmed ('  Nichts da  ' becomes 'Nichts da'), and past 120 bytes it is cut
// and '...' is added. Ten thousand nines yield no index and match no name, so they get the same
// error. In the last row the two-byte 'ä' would occupy bytes 119 and 120, so the cut falls back to
// 119 bytes rather than split it.
INSTANTIATE_TEST_SUITE_P(
    Specs, Unresolvable,
    ::testing::Values(
        BadSpec{"names_nothing", "  Nichts da  ", "Kein Eingabegerät gefunden, das zu 'Nichts da' passt."},
        BadSpec{"ten_thousand_characters", std::string(10000, 'x'),
                "Kein Eingabegerät gefunden, das zu '" + std::string(120, 'x') + "...' passt."},
        BadSpec{"index_beyond_any_device", std::string(10000, '9'),
                "Kein Eingabegerät gefunden, das zu '" + std::string(120, '9') + "...' passt."},
        BadSpec{"cut_keeps_whole_characters", std::string(119, 'x') + "äöü",
                "Kein Eingabegerät gefunden, das zu '" + std::string(119, 'x') + "...' passt."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceSpec, IsNameSeparatorHostApi) {
  // Name and host API are joined with ' | '. The loop then checks that each listed device,
  // including one with ' | ' in its name and one with no host API, resolves back to its own index.
  EXPECT_EQ(device_spec({3, "Mikrofon (USB Audio Device)", 1, "Windows DirectSound"}),
            "Mikrofon (USB Audio Device) | Windows DirectSound");
  // What the settings window writes resolves back to the same device.
  for (const auto& d : DEVICES) EXPECT_EQ(resolve_device(device_spec(d), DEVICES), d.index) << d.name;
}

TEST(DeviceChannels, MonoStaysMonoEverythingElseIsTwo) {
  // A reported count of 0 is requested like mono; any count above one is requested as two.
  EXPECT_EQ(channels_to_request(0), 1);
  EXPECT_EQ(channels_to_request(1), 1);
  EXPECT_EQ(channels_to_request(2), 2);
  EXPECT_EQ(channels_to_request(4), 2);
}

TEST(DescribeDevice, DefaultIsStandard) {
  EXPECT_EQ(describe_device(std::nullopt), "Standard");
}

}  // namespace

// Without a sound server ALSA and JACK complain about every card they probe; none of that belongs
// on the user's terminal.
TEST(SoundLibraryMessages, StayOffTheTerminalWhenListingDevices) {
  // The binary is started through the shell as a child process so that its stderr can be captured
  // in a file.
  const auto tool = test::binary_dir() / "bin" / "wortfang-selbsttest";
  test::TempDir dir;
  // ALSA_CONFIG_PATH is unset, PULSE_SERVER points at a socket that does not exist, and HOME and
  // XDG_DATA_HOME lie inside the temp dir, so no sound server is reachable and no user
  // configuration is read.
  test::EnvGuard alsa("ALSA_CONFIG_PATH", std::nullopt);
  test::EnvGuard pulse("PULSE_SERVER", "unix:" + (dir / "no-such-socket").string());
  test::EnvGuard home("HOME", dir.path().string());
  test::EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
  const auto err = dir / "stderr.txt";
  // stdout is thrown away and only stderr goes to the file; both paths are single-quoted for the
  // shell.
  const std::string command = "'" + tool.string() + "' --devices >/dev/null 2>'" + err.string() + "'";
  // Only the shell's launch is checked; the tool's exit status is ignored.
  ASSERT_NE(std::system(command.c_str()), -1);
  const std::string printed = test::read_file(err);
  EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
  // find is case-sensitive, so both spellings are searched for.
  EXPECT_EQ(printed.find("jack"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("JACK"), std::string::npos) << printed;
}
