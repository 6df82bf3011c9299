/*
 * Turns a Config record into the text of the configuration file and writes it. render_config walks
 * the German template, puts the TOML text that settings::template_values supplies for each {name}
 * (plus the program title) in its place, then applies the system's line ends. The toml_ overloads
 * produce those value forms. save renders first, then under one process-wide mutex creates the
 * parent folders and replaces the file, turning file-system errors into ConfigError.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/base/version.h"
#include "wortfang/config/config.h"
#include "wortfang/config/settings_schema.h"

// The configuration file writer: the commented template and the TOML forms of the values.

namespace wortfang {
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The file template. "{name}" marks a value, "{os.name}" comment lines that name the operating
// system; the comment lines themselves carry no braces.

constexpr std::string_view TEMPLATE = R"(# Konfiguration von {title}
# Pfadangaben dürfen Umgebungsvariablen wie %APPDATA% enthalten.
# Änderungen werden nach einem Neustart des Tools wirksam oder sofort über den
# Eintrag "Einstellungen neu laden" im Menü des Symbols im Infobereich.

[hotkey]
# Modifikatoren: ctrl, alt, shift, win - beliebig kombinierbar, auch keiner ([]).
modifiers = {hotkey.modifiers}
# Taste: space, f1..f24, a..z, 0..9, enter, tab, insert, delete, pause, num0..num9
key = {hotkey.key}
# true = eine gehaltene Taste löst nur einmal aus (empfohlen).
no_repeat = {hotkey.no_repeat}
# true = die Taste darf auch gehalten werden: Aufnahme, solange sie gedrückt ist,
# Ende beim Loslassen; ein kurzer Druck schaltet weiterhin ein und aus.
# Während einer Aufnahme wird nur der Zustand dieser einen Taste abgefragt,
# ohne Tastatur-Hook und ohne erhöhte Rechte.
push_to_talk = {hotkey.push_to_talk}
# true = Esc verwirft eine laufende Aufnahme. Esc wird dazu während der Aufnahme
# systemweit abgefragt; wer das nicht möchte, setzt false.
cancel_with_escape = {hotkey.cancel_with_escape}

[audio]
{os.audio.device}
# oder nur ein Teil des Gerätenamens. Eine Gerätenummer funktioniert weiterhin, ist
# aber unzuverlässig: Die Nummern verschieben sich, sobald ein Bluetooth-Gerät
# hinzukommt oder verschwindet.
device = {audio.device}
# Whisper arbeitet intern mit 16 kHz mono; 16000 vermeidet jedes Umrechnen.
samplerate = {audio.samplerate}
# Kürzere Aufnahmen gelten als Fehlbedienung und werden verworfen.
min_seconds = {audio.min_seconds}
# Harte Grenze: danach endet die Aufnahme von selbst, mit einem Hinweis.
max_seconds = {audio.max_seconds}
# Spitzenpegel (0.0 bis 1.0), unter dem eine Aufnahme als Stille gilt. Er hängt
{os.audio.silence_peak}
# Pegel um Größenordnungen. Im Zweifel nennt der Selbsttest mit --record und einer
# Aufnahme von 8 Sekunden den tatsächlichen Pegel.
silence_peak = {audio.silence_peak}
# true = die WAV-Datei nach der Transkription behalten, statt sie zu löschen.
keep_audio = {audio.keep_audio}
audio_dir = {audio.audio_dir}

[model]
# Erkennungs-Engine:
#   parakeet = NVIDIA Parakeet TDT 0.6B v3 über sherpa-onnx. Rechnet genau über die
#              Länge der Aufnahme und ist deshalb bei kurzem Diktat etwa dreimal so
#              schnell; erkennt 25 Sprachen von selbst; schwach bei Groß- und
#              Kleinschreibung (Satzanfänge werden nachträglich korrigiert,
#              Substantive nicht).
#   whisper  = die Whisper-Engine. Langsamer, weil sie immer ein ganzes Fenster von
#              mindestens 10 Sekunden rechnet; saubere Schreibung; die Sprache lässt
#              sich einstellen.
# Die Werte 'name', 'compute_type', 'beam_size' und 'vad_filter' gelten nur für
# whisper.
engine = {model.engine}
# tiny, base, small, medium, large-v3 (auch distil-large-v3 möglich)
name = {model.name}
# Wird vom Installationsprogramm gesetzt (schnell, ausgewogen, genau). Beim ersten
# Start werden daraus Engine und Modell passend zu den Eckdaten des Rechners
# bestimmt; danach ist der Wert leer und bleibt es.
preference = {model.preference}
# ISO-Code wie de, en, fr; "auto" lässt Whisper die Sprache erkennen.
# Parakeet bestimmt die Sprache selbst; der Wert erscheint dann nur im Protokoll
# und in der Historie.
language = {model.language}
# auto | cpu | cuda   (auto nutzt CUDA nur, wenn es tatsächlich lädt)
device = {model.device}
# auto | int8 | int8_float16 | float16 | float32
compute_type = {model.compute_type}
# 1 = schnellste (greedy) Dekodierung, 5 = genauer, aber deutlich langsamer.
beam_size = {model.beam_size}
# Sprachaktivitätserkennung schneidet stille Passagen vor dem Dekodieren heraus.
vad_filter = {model.vad_filter}
# Rechen-Threads, 0 = automatisch. Mit Hyper-Threading ist die Zahl der physischen
# Kerne meist schneller: vier logische Threads auf zwei Kernen bremsen sich
# gegenseitig aus (gemessen etwa 14 Prozent).
cpu_threads = {model.cpu_threads}
# Modell beim Programmstart laden, damit die erste Aufnahme nicht warten muss.
preload = {model.preload}
# Sekunden ohne Diktat, nach denen das Modell freigegeben wird; 0 = nie.
# Parakeet belegt etwa ein Gigabyte; auf einem Rechner mit wenig Speicher beendet
{os.model.unload_after_seconds}
# Das nächste Diktat lädt das Modell wieder.
unload_after_seconds = {model.unload_after_seconds}
# Einmaliger Download beim ersten Start; im Betrieb wird das Netz nicht benutzt.
auto_download = {model.auto_download}
cache_dir = {model.cache_dir}

[output]
# Den Text nach dem Kopieren mit Strg+V in das aktive Fenster einfügen.
auto_paste = {output.auto_paste}
# Wartezeit vor dem Einfügen, damit das Zielfenster den Fokus hat.
paste_delay_ms = {output.paste_delay_ms}
# Wie der Text eingefügt wird: 'shortcut' sendet Strg+V, 'typing' tippt den Text
# Zeichen für Zeichen. Tippen hilft bei Fenstern, die Strg+V nicht auswerten (manche
# Terminals, Spiele, Fernwartung), ist aber langsamer, und Editoren mit
# automatischer Einrückung können den Text verformen.
paste_mode = {output.paste_mode}
# Leerzeichen am Anfang und am Ende entfernen.
trim_text = {output.trim_text}

[history]
database = {history.database}
# 0 = unbegrenzt, sonst werden die ältesten Einträge abgeschnitten.
max_entries = {history.max_entries}

[ui]
# Kurze Signaltöne bei Start und Ende einer Aufnahme und bei Fehlern.
sounds = {ui.sounds}
{os.ui.notifications}
notifications = {ui.notifications}

[logging]
file = {logging.file}
level = {logging.level}
max_bytes = {logging.max_bytes}
backup_count = {logging.backup_count}

[system]
{os.system.autostart}
# Der Eintrag enthält einen absoluten Pfad; wird der Programmordner verschoben,
# korrigiert das Tool ihn beim nächsten Start.
autostart = {system.autostart}

[dictionary]
# Ersetzungen nach der Transkription (Eigennamen, Firmen- und Produktnamen, Abkürzungen).
# Die Liste wird im Einstellungsfenster gepflegt, Reiter "Wörterbuch"; die Regeln
# selbst stehen in der unten genannten Datei.
enabled = {dictionary.enabled}
file = {dictionary.file}

[update]
# Einmal am Tag beim Start nachsehen, ob es eine neuere Version gibt.
# Das ist der einzige Netzzugriff im Betrieb: eine schlichte Anfrage an die
# unten genannte Adresse, ohne Parameter und ohne Angaben über diesen Rechner.
# Es wird nichts heruntergeladen oder installiert; das Programm nennt nur die
# Version und die Adresse.
# false = es passiert gar nichts.
enabled = {update.enabled}
# Leer = keine Prüfung, denn eine eingebaute Adresse gibt es nicht. Die Adresse muss https sein.
url = {update.url}
# Datum der letzten Prüfung; wird vom Programm gesetzt.
last_check = {update.last_check}
)";

// The schema's name/value pairs with "title" appended; render_config takes the first pair whose
// name matches, so a schema pair named title would win over this one.
std::vector<std::pair<std::string, std::string>> template_values(const Config& c) {
  auto values = settings::template_values(c);
  values.emplace_back("title", APP_TITLE);
  return values;
}

// Overlapping saves (update check thread, UI thread) would share "<name>.tmp".
std::mutex& save_mutex() {
  // A function-local static is initialised once, and that initialisation is thread-safe, so every
  // save in the process locks this same mutex.
  static std::mutex m;
  return m;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Writing

namespace detail {

std::string toml_(bool value) { return value ? "true" : "false"; }

std::string toml_(long long value) { return std::to_string(value); }

std::string toml_(double value) {
  // NaN and the infinities have no digits to round; TOML spells them nan, inf and -inf.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Round to 6 places (correctly rounded, like printf), then take the shortest text that reads
  // back as that number, in the positional form for exponents -4..15 and scientific otherwise.
  char buf[400];
  // 400 bytes hold the fixed form of the largest double: 309 integer digits plus sign, point and
  // six places. Example: 0.002 becomes 0.002000, which reads back as 0.002, so only values with
  // more than six places change.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  double rounded = 0;
  std::from_chars(buf, r.ptr, rounded);
  // Shortest scientific text that reads back exactly, e.g. 2e-03 for 0.002 or 9e+02 for 900; one
  // digit precedes the point.
  r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // The point is dropped from the digits and the exponent is read after the 'e', so 9e+02 yields
  // digits 9 and exponent 2.
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string out = negative ? "-" : "";
  // Exponents below -4 or from 16 up stay scientific with at least two exponent digits: 1e20 gives
  // 1e+20, and 0.00001 (rounded 0.000010) gives 1e-05.
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
  } else {
    int point = exponent + 1;  // digits before the decimal point
    int n = static_cast<int>(digits.size());
    // 0.002 has digits 2 and point -2, so it becomes 0. plus two zeros plus 2, giving 0.002.
    if (point <= 0) {
      out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point < n) {
      out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    } else {
      // 900 has digits 9 and point 3, so it is padded to 900 and gets .0. Without the .0, TOML
      // would read a whole number back as an integer instead of a float.
      out += digits + std::string(static_cast<size_t>(point - n), '0') + ".0";
    }
  }
  return out;
}

std::string toml_(const std::string& value) {
  // TOML literal strings in single quotes need no escapes but cannot hold an apostrophe or control
  // characters other than tab. Plain text, including Windows paths with their backslashes, is
  // therefore written exactly as stored.
  bool basic = false;
  for (unsigned char c : value)
    if (c == '\'' || (c < 0x20 && c != '\t') || c == 0x7f) basic = true;
  if (!basic) return "'" + value + "'";
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string toml_(const char* value) { return toml_(std::string(value)); }

// Each element is quoted on its own, e.g. the modifiers ctrl and alt become ['ctrl', 'alt'].
std::string toml_(const std::vector<std::string>& value) {
  std::vector<std::string> parts;
  for (const auto& v : value) parts.push_back(toml_(v));
  return "[" + join(parts, ", ") + "]";
}

}  // namespace detail

// Copies the template up to each '{', finds the next '}' and substitutes the value named between
// them. Every '{' therefore opens a placeholder, which is why the comment lines carry no braces. A
// name without a value throws std::logic_error instead of producing a partial file.
std::string render_config(const Config& cfg) {
  auto values = template_values(cfg);
  std::string out;
  size_t i = 0;
  while (i < TEMPLATE.size()) {
    size_t open = TEMPLATE.find('{', i);
    if (open == std::string_view::npos) {
      out += TEMPLATE.substr(i);
      break;
    }
    size_t close = TEMPLATE.find('}', open);
    out += TEMPLATE.substr(i, open - i);
    std::string_view name = TEMPLATE.substr(open + 1, close - open - 1);
    bool found = false;
    for (const auto& [k, v] : values) {
      if (k == name) {
        out += v;
        found = true;
        break;
      }
    }
    if (!found) throw std::logic_error(fmt::format("template placeholder without value: {}", name));
    i = close + 1;
  }
  // Line ends are converted once, after substitution; values never contain raw line breaks because
  // toml_ escapes them.
  return with_line_ends(out);
}

fs::path Config::save(const fs::path& path) const {
  fs::path target = path.empty() ? this->path : path;
  // Rendering runs before the lock, so a template fault throws without holding it, and the lock
  // covers only the file-system work.
  std::string text = render_config(*this);
  std::lock_guard lock(save_mutex());
  try {
    // The target's folder may not exist yet, for example on first start, and the replacement needs
    // it.
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    replace_file_atomically(target, text);
  } catch (const fs::filesystem_error& e) {
    throw ConfigError(fmt::format("Konfiguration {} konnte nicht gespeichert werden: {}", target.string(),
                                  logging::german_reason(e.code())));
  }
  return target;
}

}  // namespace wortfang
