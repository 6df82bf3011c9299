/*
 * Measures the machine into a Rechner (cores, memory, free disk, CUDA level, instruction sets and
 * names) and derives an Empfehlung from it and a preference. empfehlen decides in a fixed order.
 * It takes the engine from the preference, falls back to the first available engine, picks the
 * Whisper model size, sets the memory policy, and finally checks the disk space, which can replace
 * the engine and the model. bericht runs empfehlen once for each preference to build a report.
 * aus_vorliebe_bestimmen writes one recommendation into the configuration and clears the
 * preference.
 */
#include "wortfang/speech/hardware.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "wortfang/base/text_helpers.h"
#include "wortfang/base/utf8.h"
#include "wortfang/config/config.h"
#include "wortfang/platform/process.h"
#include "wortfang/platform/system_info.h"
#include "wortfang/speech/engines.h"

namespace wortfang::hardware {
namespace fs = std::filesystem;

namespace {

constexpr long long MIB = 1048576;

// Integer division truncates, so 1536 MB shows as 1 GB.
long long gb(long long mb) { return mb / 1024; }

// AVX-512 is named in place of AVX2 when both are present.
std::string instruction_set_text(const Rechner& r) {
  if (r.avx512) return "AVX-512";
  if (r.avx2) return "AVX2";
  return "ohne AVX2";
}

std::string key_figures(const Rechner& r) {
  std::vector<std::string> parts;
  if (!r.prozessor.empty()) parts.push_back(r.prozessor);
  parts.push_back(fmt::format("{} logische Kerne", r.kerne));
  parts.push_back(fmt::format("{} GB Arbeitsspeicher", gb(r.arbeitsspeicher_mb)));
  parts.push_back(instruction_set_text(r));
  if (r.grafikkarte) parts.push_back("CUDA-Grafikkarte");
  return join(parts, ", ");
}

// The order of tests decides the model. Low memory gives tiny even with a GPU. Neither AVX2 nor a
// GPU gives base. small needs plenty of memory plus enough cores or a usable GPU.
std::pair<std::string, std::string> whisper_model_for(const Rechner& r) {
  if (r.arbeitsspeicher_mb < RAM_KNAPP_MB) return {"tiny", "wenig Arbeitsspeicher"};
  if (!r.avx2 && !r.grafikkarte) return {"base", "kein AVX2 - CTranslate2 rechnet dann langsam"};
  if (r.arbeitsspeicher_mb >= RAM_GROSSES_MODELL_MB && (r.kerne >= KERNE_GENUG || r.grafikkarte))
    return {"small", "genug Speicher und Rechenleistung"};
  return {"base", "mittlere Ausstattung"};
}

// Gives a hint only when Whisper is the missing engine and the machine has AVX2 or a usable GPU.
// Even then, low memory makes the model tiny, and tiny gets no hint.
std::string paket_hinweis(const Rechner& r, std::string_view fehlende) {
  if (fehlende != "whisper" || !(r.avx2 || r.grafikkarte)) return {};
  const auto modell = whisper_model_for(r).first;
  if (modell != "base" && modell != "small") return {};
  return fmt::format(
      "Dieser Rechner trägt Whisper {}. Für saubere Groß- und Kleinschreibung das Setup noch einmal starten "
      "und "
      "die zweite Erkennung anhaken.",
      modell);
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Truncates whole MiB, so 1572863 bytes count as 1 MB.
long long mb(std::uint64_t bytes) { return static_cast<long long>(bytes / MIB); }

}  // namespace

// The first matching pair in AUFSTEIGEND wins, and pairs not listed get DISK_NEED_OTHER_MB.
long long disk_need_mb(std::string_view engine, std::string_view modell) {
  for (const auto& p : AUFSTEIGEND)
    if (p.engine == engine && p.modell == modell) return p.mb;
  return DISK_NEED_OTHER_MB;
}

std::string Empfehlung::bezeichnung() const { return engine == "whisper" ? "Whisper " + modell : "Parakeet TDT"; }

long long arbeitsspeicher_mb() { return mb(platform::memory().total_bytes); }
long long freier_arbeitsspeicher_mb() { return mb(platform::memory().available_bytes); }
long long eigener_festspeicher_mb() { return mb(platform::process_memory().private_bytes); }
long long eigene_speicherspitze_mb() { return mb(platform::process_memory().peak_bytes); }

long long freier_platz_mb(const fs::path& pfad) {
  std::vector<fs::path> starts;
  // An explicit path is tried alone. Without one, the application folder is tried, with its errors
  // ignored, and then HOME.
  if (!pfad.empty()) starts.push_back(pfad);
  else {
    try {
      starts.push_back(app_dir());
    } catch (...) {
    }
    if (const auto home = platform::environment_value("HOME")) starts.push_back(path_from_utf8(*home));
  }
  for (auto p : starts) {
    p = p.lexically_normal();
    // Walks up through the parent folders until a free-space query succeeds, so a folder not yet
    // created is measured on its nearest existing ancestor. The walk stops at a root or an empty
    // path, and 0 is returned when no query succeeds.
    for (;;) {
      if (auto free = platform::free_disk_bytes(p)) return mb(*free);
      if (!p.has_relative_path() || p.parent_path() == p) break;
      p = p.parent_path();
    }
  }
  return 0;
}

std::string cuda_rechenstufe() { return platform::cuda_compute_capability(); }

bool cuda_nutzbar(std::string_view stufe) {
  const auto dot = stufe.find('.');
  // Requires exactly one dot: "8.6" passes, while "8" and "8.6.1" are refused.
  if (dot == std::string_view::npos || stufe.find('.', dot + 1) != std::string_view::npos) return false;
  const auto major = stufe.substr(0, dot), minor = stufe.substr(dot + 1);
  auto digits = [](std::string_view s) {
    // At most eight digits keep atoi within the range of int.
    return !s.empty() && s.size() < 9 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  if (!digits(major) || !digits(minor)) return false;
  const std::pair<int, int> v{std::atoi(std::string(major).c_str()), std::atoi(std::string(minor).c_str())};
  // The pair compares the major number first and then the minor, so 10.0 ranks above 9.9, unlike a
  // string comparison.
  return v >= MIN_CUDA;
}

std::string prozessorname() { return platform::processor_name(); }

std::pair<bool, bool> befehlssaetze() {
  const auto s = platform::instruction_sets();
  return {s.avx2, s.avx512f};
}

std::string grafikkarte_name() { return platform::display_adapter_name(); }

Rechner messen(const fs::path& ablage) {
  Rechner r;
  // At least one core is assumed, even if the platform reports zero or less.
  r.kerne = std::max(1, platform::logical_processors());
  r.arbeitsspeicher_mb = arbeitsspeicher_mb();
  r.freier_platz_mb = freier_platz_mb(ablage);
  r.cuda_stufe = cuda_rechenstufe();
  r.grafikkarte = cuda_nutzbar(r.cuda_stufe);
  std::tie(r.avx2, r.avx512) = befehlssaetze();
  r.prozessor = prozessorname();
  r.grafik_name = grafikkarte_name();
  return r;
}

Empfehlung empfehlen(const Rechner& r, std::string_view praeferenz, const std::optional<std::vector<std::string>>& verfuegbar) {
  // nullopt means the installed engines are asked. An empty list ends in KeineEngine.
  const auto v = verfuegbar ? *verfuegbar : engines::available();
  if (v.empty()) throw KeineEngine("keine Engine in dieser Installation");
  // An unknown preference is treated as STANDARD.
  const std::string_view pref =
      std::find(PRAEFERENZEN.begin(), PRAEFERENZEN.end(), praeferenz) != PRAEFERENZEN.end() ? praeferenz : STANDARD;
  std::vector<std::string> reasons;
  Empfehlung e;

  std::string gewollt;
  if (pref == "genau") {
    gewollt = "whisper";
  } else if (pref == "schnell") {
    gewollt = "parakeet";
  } else {
    // The balanced choice takes Parakeet only with enough cores and enough memory to keep a model
    // loaded.
    gewollt = r.kerne >= KERNE_GENUG && r.arbeitsspeicher_mb >= RAM_DAUERHAFT_GELADEN_MB ? "parakeet" : "whisper";
    if (r.arbeitsspeicher_mb < RAM_DAUERHAFT_GELADEN_MB)
      reasons.emplace_back("wenig Arbeitsspeicher - kein Modell auf Dauer im Speicher");
  }
  e.engine = gewollt;
  // If the wanted engine is not installed, the first available one takes its place, and the
  // package hint may suggest adding the missing one.
  if (!contains(v, gewollt)) {
    e.engine = v.front();
    reasons.push_back(fmt::format("{} ist in dieser Installation nicht enthalten",
                                  gewollt == "whisper" ? "Whisper" : "Parakeet"));
    e.paket_hinweis = paket_hinweis(r, gewollt);
  }

  if (e.engine == "whisper") {
    // "schnell" forces base whatever the hardware, because Whisper was reached only as a fallback
    // here.
    if (pref == "schnell") {
      e.modell = "base";
      reasons.emplace_back("Geschwindigkeit vor Genauigkeit");
    } else {
      auto [modell, grund] = whisper_model_for(r);
      e.modell = modell;
      reasons.push_back(grund);
    }
    // Later steps may replace this warning: the memory warning fills only an empty one, and the
    // disk warning always overwrites it.
    if (e.modell == "tiny")
      e.warnung = fmt::format("Nur {} GB Arbeitsspeicher - das kleinste Modell erkennt hörbar schlechter.",
                              gb(r.arbeitsspeicher_mb));
  } else {
    reasons.emplace_back(pref == "genau" ? "einzige vorhandene Engine" : "schnell und ohne Sprachvorgabe");
  }

  // Low memory means unloading after LEERLAUF_SEKUNDEN of idle time and no preloading. Otherwise
  // the model stays loaded and is preloaded.
  if (r.arbeitsspeicher_mb < RAM_DAUERHAFT_GELADEN_MB) {
    e.leerlauf_sekunden = LEERLAUF_SEKUNDEN;
    e.vorladen = false;
    if (e.warnung.empty())
      e.warnung = fmt::format(
          "Nur {} GB Arbeitsspeicher - das Modell wird nach {} Minuten Leerlauf wieder freigegeben und nicht beim "
          "Start vorgeladen.",
          gb(r.arbeitsspeicher_mb), LEERLAUF_SEKUNDEN / 60);
  } else {
    e.leerlauf_sekunden = 0;
    e.vorladen = true;
  }

  const long long bedarf = disk_need_mb(e.engine, e.modell);
  if (r.freier_platz_mb < bedarf) {
    e.warnung = fmt::format("Nur {} MB Platz frei, gebraucht werden etwa {} MB.", r.freier_platz_mb, bedarf);
    // AUFSTEIGEND is searched from its start, and the first entry that is installed and fits
    // replaces both the engine and the model. If none fits, the earlier choice stands with its
    // warning.
    const auto fit = std::find_if(AUFSTEIGEND.begin(), AUFSTEIGEND.end(), [&](const DiskNeed& p) {
      return contains(v, p.engine) && p.mb <= r.freier_platz_mb;
    });
    if (fit != AUFSTEIGEND.end()) {
      e.engine = fit->engine;
      e.modell = fit->modell;
      reasons.emplace_back("wegen des knappen Platzes das kleinste Modell");
    } else {
      reasons.emplace_back("der Platz reicht für keines der Modelle sicher");
    }
  }
  e.begruendung = fmt::format("{}: {}", key_figures(r), join(reasons, ", "));
  return e;
}

std::vector<std::string> bericht(const Rechner& r, const std::optional<std::vector<std::string>>& verfuegbar) {
  // Fifteen spaces match the width of "{:<11} -> ", so detail lines line up under the
  // recommendations.
  const std::string indent(15, ' ');
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}, {} GB frei", key_figures(r), gb(r.freier_platz_mb)));
  if (!r.grafik_name.empty() || !r.cuda_stufe.empty()) {
    std::string line = indent + "Anzeige: " + (r.grafik_name.empty() ? "NVIDIA-Karte" : r.grafik_name);
    if (!r.cuda_stufe.empty()) {
      line += cuda_nutzbar(r.cuda_stufe)
                  ? fmt::format(" (CUDA-Rechenstufe {})", r.cuda_stufe)
                  : fmt::format(" (CUDA-Rechenstufe {}, für die Erkennung zu alt - gebraucht wird {}.{})",
                                r.cuda_stufe, MIN_CUDA.first, MIN_CUDA.second);
    }
    lines.push_back(std::move(line));
  }
  std::vector<std::string> gezeigt;
  for (auto pref : PRAEFERENZEN) {
    // A KeineEngine thrown by empfehlen passes out of the report.
    const auto e = empfehlen(r, pref, verfuegbar);
    std::string line = fmt::format("{:<11} -> {}", pref, e.bezeichnung());
    if (!e.warnung.empty()) line += "  (" + e.warnung + ")";
    lines.push_back(std::move(line));
    // The same package hint is printed only once, even if several preferences produce it.
    if (!e.paket_hinweis.empty() && !contains(gezeigt, e.paket_hinweis)) {
      gezeigt.push_back(e.paket_hinweis);
      lines.push_back(indent + e.paket_hinweis);
    }
  }
  return lines;
}

std::optional<Empfehlung> aus_vorliebe_bestimmen(Config& config, const std::optional<std::vector<std::string>>& verfuegbar) {
  // With an empty preference, nothing is measured or changed.
  if (config.model.preference.empty()) return std::nullopt;
  const auto r = messen(config.model_cache());
  auto e = empfehlen(r, config.model.preference, verfuegbar);
  config.model.engine = e.engine;
  // An empty model name from the recommendation keeps the configured one.
  if (!e.modell.empty()) config.model.name = e.modell;
  config.model.unload_after_seconds = e.leerlauf_sekunden;
  config.model.preload = e.vorladen;
  // Cleared and saved together, so a later call returns nullopt without measuring again.
  config.model.preference.clear();
  config.save();
  return e;
}

}  // namespace wortfang::hardware
