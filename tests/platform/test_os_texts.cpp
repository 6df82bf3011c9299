// The texts that name the operating system: one table per system, the build's own in force.
#include "wortfang/platform/os_texts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wortfang::platform {
namespace {

// Every string field of a table, so that checks over all texts cover each one.
// function_key_fallback is not a text and is left out.
std::vector<std::string_view> all_texts(const OsTexts& t) {
  return {t.win_modifier,         t.default_device,      t.notifications,         t.autostart,
          t.audio_service_gone,   t.audio_service_hangs, t.driver_gone,           t.no_default_input,
          t.raise_level,          t.elevated_target,     t.not_delivered,         t.comment_audio_device,
          t.comment_silence_peak, t.comment_unload,      t.comment_notifications, t.comment_autostart};
}

// The five comment blocks, in the same order for either table, so index i pairs the Windows block
// with the Linux one.
std::vector<std::string_view> comments(const OsTexts& t) {
  return {t.comment_audio_device, t.comment_silence_peak, t.comment_unload, t.comment_notifications,
          t.comment_autostart};
}

// Splits at each '\n' and keeps the piece after the last one. "# a\n# b" gives {"# a", "# b"},
// while "# a\n" gives {"# a", ""}. So a block ending in a newline fails the "# " check below.
std::vector<std::string> lines_of(std::string_view block) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = block.find('\n', start);
    out.emplace_back(block.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// field is a pointer to member, so one row picks the same text out of both tables.
struct Row {
  std::string_view OsTexts::*field;
  std::string_view on_windows;
  std::string_view on_linux;
};

// Windows keeps its own wording word for word; Linux says the same without naming Windows.
const Row ROWS[] = {
    {&OsTexts::win_modifier, "Windows", "Super"},
    {&OsTexts::default_device, "Windows-Standardgerät", "Standardgerät des Systems"},
    {&OsTexts::notifications, "Windows-Benachrichtigungen", "Desktop-Benachrichtigungen"},
    {&OsTexts::autostart, "Mit Windows starten", "Bei der Anmeldung starten"},
    {&OsTexts::audio_service_gone,
     "Das Mikrofon antwortet nicht mehr. Bitte den Windows-Audiodienst neu starten (Dienste: "
     "'Windows-Audio-Endpunkterstellung') oder den Rechner neu starten.",
     "Das Mikrofon antwortet nicht mehr. Bitte den Linux-Audiodienst neu starten (Dienste: 'PipeWire' oder "
     "'PulseAudio') oder den Rechner neu starten."},
    {&OsTexts::audio_service_hangs,
     "Das Mikrofon antwortet nicht. Das deutet auf einen hängenden Audiotreiber hin: Bitte den Dienst "
     "'Windows-Audio-Endpunkterstellung' neu starten oder den Rechner neu starten.",
     "Das Mikrofon antwortet nicht. Das deutet auf einen hängenden Audiotreiber hin: Bitte den Dienst "
     "'PipeWire' oder 'PulseAudio' neu starten oder den Rechner neu starten."},
    {&OsTexts::driver_gone,
     "Windows meldet für das Mikrofon keinen Treiber mehr. Bitte Wortfang über das Tray-Menü beenden und neu "
     "starten; hilft das nicht, das Mikrofon ab- und wieder anstecken oder in den Einstellungen ein anderes "
     "Gerät wählen.",
     "Das System meldet für das Mikrofon keinen Treiber mehr. Bitte Wortfang über das Tray-Menü beenden und "
     "neu "
     "starten; hilft das nicht, das Mikrofon ab- und wieder anstecken oder in den Einstellungen ein anderes "
     "Gerät wählen."},
    {&OsTexts::no_default_input, "Windows meldet kein Standard-Aufnahmegerät.",
     "Das System meldet kein Standard-Aufnahmegerät."},
    {&OsTexts::raise_level, "den Aufnahmepegel in Windows erhöhen",
     "den Aufnahmepegel in den Systemeinstellungen erhöhen"},
    {&OsTexts::elevated_target,
     "Das aktive Fenster läuft mit erhöhten Rechten; Windows lässt kein automatisches Einfügen zu. Der Text "
     "liegt in der Zwischenablage - bitte mit Strg+V einfügen.",
     "Das aktive Fenster läuft mit erhöhten Rechten; das System lässt kein automatisches Einfügen zu. Der "
     "Text "
     "liegt in der Zwischenablage - bitte mit Strg+V einfügen."},
    {&OsTexts::not_delivered, "von Windows nicht zugestellt", "vom System nicht zugestellt"},
};

TEST(OsTexts, EachSystemKeepsItsWording) {
  for (const Row& row : ROWS) {
    // .* reads the row's field from each table.
    EXPECT_EQ(WINDOWS_TEXTS.*row.field, row.on_windows);
    EXPECT_EQ(LINUX_TEXTS.*row.field, row.on_linux);
  }
  // Only the autostart comment differs in substance: the Windows one must name the Run key and the
  // Linux one autostart.
  EXPECT_NE(WINDOWS_TEXTS.comment_autostart.find("Run-Schlüssel"), std::string_view::npos);
  EXPECT_NE(LINUX_TEXTS.comment_autostart.find("autostart"), std::string_view::npos);
}

// Ctrl+Alt+F9 switches the virtual terminal on an X server; only Windows keeps it as a fallback.
TEST(OsTexts, FunctionKeyFallbackAvoidsTheTerminalSwitch) {
  using Names = std::array<std::string_view, 3>;
  // Windows pairs ctrl and alt with an empty third slot. Linux adds shift, so that F9 is not the
  // Ctrl+Alt+F9 terminal switch.
  EXPECT_EQ(WINDOWS_TEXTS.function_key_fallback.modifiers, (Names{"ctrl", "alt", ""}));
  EXPECT_EQ(LINUX_TEXTS.function_key_fallback.modifiers, (Names{"ctrl", "alt", "shift"}));
  EXPECT_EQ(WINDOWS_TEXTS.function_key_fallback.key, "f9");
  EXPECT_EQ(LINUX_TEXTS.function_key_fallback.key, "f9");
}

TEST(OsTexts, LinuxNamesNoWindows) {
  for (std::string_view t : all_texts(LINUX_TEXTS)) {
    EXPECT_EQ(t.find("Windows"), std::string_view::npos) << t;
    // Rejects any mention of the Run key as well as the word Windows.
    EXPECT_EQ(t.find("Run-Schl"), std::string_view::npos) << t;
  }
}

// A comment block replaces whole lines of the file template: the same count on every system, each
// a comment line, and no brace that the template would take for a value.
TEST(OsTexts, CommentBlocksAreWholeCommentLinesOfEqualCount) {
  // Both lists have five entries in matching order, so the blocks are compared pairwise by index.
  const auto windows = comments(WINDOWS_TEXTS), others = comments(LINUX_TEXTS);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto w = lines_of(windows[i]), l = lines_of(others[i]);
    EXPECT_EQ(w.size(), l.size()) << windows[i];
    for (const auto* block : {&w, &l}) {
      for (const auto& line : *block) {
        // rfind with start 0 only matches at the start, so this is a starts-with test for "# ".
        EXPECT_EQ(line.rfind("# ", 0), 0u) << line;
        EXPECT_EQ(line.find_first_of("{}\r"), std::string::npos) << line;
        // A line may be at most 100 characters.
        EXPECT_LE(line.size(), 100u) << line;
      }
    }
  }
}

TEST(OsTexts, TheBuildUsesItsOwnSystemsTable) {
#ifdef _WIN32
  // The addresses are compared, so OS_TEXTS must be the table itself, not a copy of it.
  EXPECT_EQ(&OS_TEXTS, &WINDOWS_TEXTS);
#else
  EXPECT_EQ(&OS_TEXTS, &LINUX_TEXTS);
#endif
}

}  // namespace
}  // namespace wortfang::platform
