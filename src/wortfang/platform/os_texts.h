// Texts that name the operating system, one table per system; the build takes the one it runs on.
// The stored values they describe (`modifiers = ['win']`, an empty device) are the same everywhere.
// Constants: any thread.
#pragma once

#include <array>
#include <string_view>

namespace wortfang::platform {

// A hotkey combination by its configuration names; empty modifier slots are unused.
struct ComboNames {
  std::array<std::string_view, 3> modifiers;
  std::string_view key;
};

struct OsTexts {
  // Settings window and combination names.
  std::string_view win_modifier;    // label of the modifier stored as "win"
  std::string_view default_device;  // the empty `audio.device`
  std::string_view notifications;   // check box of `ui.notifications`
  std::string_view autostart;       // check box of `system.autostart`

  // Microphone.
  std::string_view audio_service_gone;   // an earlier opening still hangs in the driver
  std::string_view audio_service_hangs;  // opening did not come back in time
  std::string_view driver_gone;          // the host API lost the device's driver
  std::string_view no_default_input;
  std::string_view raise_level;  // advice closing the "too quiet" verdict

  // Insertion into the foreground window.
  std::string_view elevated_target;  // notice when the target runs with higher rights
  std::string_view not_delivered;    // log word when the input events were refused

  // The fallback hotkey with a function key, replaced where the system reserves the usual one.
  ComboNames function_key_fallback;

  // Comment lines of the configuration file (each line "# ...", joined by "\n", no final break).
  std::string_view comment_audio_device;
  std::string_view comment_silence_peak;
  std::string_view comment_unload;
  std::string_view comment_notifications;
  std::string_view comment_autostart;
};

inline constexpr OsTexts WINDOWS_TEXTS{
    "Windows",
    "Windows-Standardgerät",
    "Windows-Benachrichtigungen",
    "Mit Windows starten",
    "Das Mikrofon antwortet nicht mehr. Bitte den Windows-Audiodienst neu starten (Dienste: "
    "'Windows-Audio-Endpunkterstellung') oder den Rechner neu starten.",
    "Das Mikrofon antwortet nicht. Das deutet auf einen hängenden Audiotreiber hin: Bitte den Dienst "
    "'Windows-Audio-Endpunkterstellung' neu starten oder den Rechner neu starten.",
    "Windows meldet für das Mikrofon keinen Treiber mehr. Bitte Wortfang über das Tray-Menü beenden und neu "
    "starten; hilft das nicht, das Mikrofon ab- und wieder anstecken oder in den Einstellungen ein anderes "
    "Gerät "
    "wählen.",
    "Windows meldet kein Standard-Aufnahmegerät.",
    "den Aufnahmepegel in Windows erhöhen",
    "Das aktive Fenster läuft mit erhöhten Rechten; Windows lässt kein automatisches Einfügen zu. Der Text "
    "liegt "
    "in der Zwischenablage - bitte mit Strg+V einfügen.",
    "von Windows nicht zugestellt",
    {{"ctrl", "alt", ""}, "f9"},
    "# Leer = das Standard-Eingabegerät von Windows. Sonst eine Geräteangabe in der Form,\n"
    "# die die Einstellungen schreiben, z. B. 'Mikrofon (USB Audio Device) | Windows DirectSound',",
    "# stark vom Signalweg ab; mit abgeschalteten Windows-Signalverbesserungen fällt der",
    "# Windows sonst eigene Hintergrunddienste, mit Folgen für Unbeteiligtes.",
    "# Windows-Benachrichtigungen über das Symbol im Infobereich.",
    "# Legt einen Eintrag im Run-Schlüssel des Benutzers an oder entfernt ihn (keine\n"
    "# Verknüpfung im Autostart-Ordner, kein Konsolenfenster, keine erhöhten Rechte).",
};

// Ctrl+Alt+F1..F12 switch the virtual terminal on an X server; with Shift added the key stays a
// plain F9 there, and neither GNOME, KDE nor Xfce binds Ctrl+Alt+Shift+F9.
inline constexpr OsTexts LINUX_TEXTS{
    "Super",
    "Standardgerät des Systems",
    "Desktop-Benachrichtigungen",
    "Bei der Anmeldung starten",
    "Das Mikrofon antwortet nicht mehr. Bitte den Linux-Audiodienst neu starten (Dienste: "
    "'PipeWire' oder 'PulseAudio') oder den Rechner neu starten.",
    "Das Mikrofon antwortet nicht. Das deutet auf einen hängenden Audiotreiber hin: Bitte den Dienst "
    "'PipeWire' oder 'PulseAudio' neu starten oder den Rechner neu starten.",
    "Das System meldet für das Mikrofon keinen Treiber mehr. Bitte Wortfang über das Tray-Menü beenden und "
    "neu "
    "starten; hilft das nicht, das Mikrofon ab- und wieder anstecken oder in den Einstellungen ein anderes "
    "Gerät "
    "wählen.",
    "Das System meldet kein Standard-Aufnahmegerät.",
    "den Aufnahmepegel in den Systemeinstellungen erhöhen",
    "Das aktive Fenster läuft mit erhöhten Rechten; das System lässt kein automatisches Einfügen zu. Der "
    "Text "
    "liegt in der Zwischenablage - bitte mit Strg+V einfügen.",
    "vom System nicht zugestellt",
    {{"ctrl", "alt", "shift"}, "f9"},
    "# Leer = das Standard-Eingabegerät des Systems. Sonst eine Geräteangabe in der Form,\n"
    "# die die Einstellungen schreiben, z. B. 'USB PnP Sound Device: Audio (hw:1,0) | ALSA',",
    "# stark vom Signalweg ab; mit abgeschalteten Signalverbesserungen des Systems fällt der",
    "# das System sonst andere Programme, mit Folgen für Unbeteiligtes.",
    "# Desktop-Benachrichtigungen über das Symbol im Infobereich.",
    "# Legt die Datei Wortfang.desktop im Autostart-Ordner der Sitzung an oder entfernt sie\n"
    "# (~/.config/autostart; kein Konsolenfenster, keine erhöhten Rechte).",
};

#ifdef _WIN32
inline constexpr const OsTexts& OS_TEXTS = WINDOWS_TEXTS;
#else
inline constexpr const OsTexts& OS_TEXTS = LINUX_TEXTS;
#endif

}  // namespace wortfang::platform
