// Hardware check-up and recommendation. Any thread; aus_vorliebe_bestimmen from one thread at a time
// (it saves the configuration file).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wortfang/base/error.h"
#include "wortfang/config/choices.h"

namespace wortfang {

struct Config;

// No engine at all in this installation: nothing can be recommended.
WORTFANG_ERROR_KIND(KeineEngine);

}  // namespace wortfang

namespace wortfang::hardware {

inline constexpr long long RAM_KNAPP_MB = 4096;
inline constexpr long long RAM_GROSSES_MODELL_MB = 8192;
inline constexpr long long RAM_DAUERHAFT_GELADEN_MB = 8192;
inline constexpr long long LEERLAUF_SEKUNDEN = 300;
inline constexpr int KERNE_GENUG = 4;
inline constexpr std::pair<int, int> MIN_CUDA{3, 5};

struct DiskNeed {
  std::string_view engine;
  std::string_view modell;
  long long mb;
};
// Disk space of each choice, smallest first (also the order in which smaller choices are tried).
inline constexpr std::array<DiskNeed, 4> AUFSTEIGEND{
    {{"whisper", "tiny", 150}, {"whisper", "base", 250}, {"whisper", "small", 600}, {"parakeet", "", 1200}}};
inline constexpr long long DISK_NEED_OTHER_MB = 1200;
long long disk_need_mb(std::string_view engine, std::string_view modell);

// One measurement of the machine.
struct Rechner {
  int kerne = 1;
  long long arbeitsspeicher_mb = 0;
  long long freier_platz_mb = 0;
  bool grafikkarte = false;
  bool avx2 = false;
  bool avx512 = false;
  std::string prozessor;
  std::string grafik_name;
  std::string cuda_stufe;
};

struct Empfehlung {
  std::string engine;
  std::string modell;
  std::string begruendung;
  std::string warnung;
  std::string paket_hinweis;
  long long leerlauf_sekunden = 0;
  bool vorladen = true;

  // "Whisper {modell}" or "Parakeet TDT".
  std::string bezeichnung() const;
};

// Measurements; none fails (0, false or empty text when the platform does not answer).
long long arbeitsspeicher_mb();
long long freier_arbeitsspeicher_mb();
long long eigener_festspeicher_mb();
long long eigene_speicherspitze_mb();
// Free space on the drive of `pfad` (or of the data folder, else the home folder); the folder need
// not exist: the nearest existing parent counts.
long long freier_platz_mb(const std::filesystem::path& pfad = {});
std::string cuda_rechenstufe();
bool cuda_nutzbar(std::string_view stufe);
std::string prozessorname();
std::pair<bool, bool> befehlssaetze();
std::string grafikkarte_name();
Rechner messen(const std::filesystem::path& ablage = {});

// Decisions. `verfuegbar` = nothing means the engines of this installation.
Empfehlung empfehlen(const Rechner& rechner, std::string_view praeferenz = STANDARD,
                     const std::optional<std::vector<std::string>>& verfuegbar = std::nullopt);
std::vector<std::string> bericht(const Rechner& rechner,
                                 const std::optional<std::vector<std::string>>& verfuegbar = std::nullopt);
// Applies model.preference once and saves the file; nothing when there is no preference.
std::optional<Empfehlung> aus_vorliebe_bestimmen(Config& config,
                                                 const std::optional<std::vector<std::string>>& verfuegbar = std::nullopt);

}  // namespace wortfang::hardware
