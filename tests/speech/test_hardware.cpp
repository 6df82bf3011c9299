// The hardware check-up: measurements, the recommendation table and its edges, the report, and the
// one-time application of the installer's preference.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wortfang/config/config.h"
#include "wortfang/speech/hardware.h"

namespace wortfang::hardware {
namespace {

using test::TempDir;
// Installed-engine lists; with PARAKEET alone every recommendation has to fall back to Parakeet.
const std::vector<std::string> BOTH{"parakeet", "whisper"};
const std::vector<std::string> PARAKEET{"parakeet"};

// Builds a machine from cores, RAM in MiB, AVX2, free disk in MiB and a usable-CUDA flag. All
// other Rechner fields keep their defaults.
Rechner rechner(int kerne, long long ram_mb, bool avx2, long long frei_mb, bool cuda = false) {
  Rechner r;
  r.kerne = kerne;
  r.arbeitsspeicher_mb = ram_mb;
  r.avx2 = avx2;
  r.freier_platz_mb = frei_mb;
  r.grafikkarte = cuda;
  return r;
}

// Rows read: an 8-core 16 GB AVX2 machine gets Parakeet for fast and balanced and Whisper small
// for accurate. With 6 GB and no AVX2 it gets 300 s idle release and no preload. With 400 MB free
// every preference drops to Whisper tiny.
TEST(Empfehlen, ExampleTable) {
  const struct {
    Rechner r;
    std::vector<std::string> installiert;
    std::string pref, bezeichnung;
    long long leerlauf;
    bool vorladen;
  } cases[] = {
      {rechner(8, 16384, true, 51200), BOTH, "schnell", "Parakeet TDT", 0, true},
      {rechner(8, 16384, true, 51200), BOTH, "ausgewogen", "Parakeet TDT", 0, true},
      {rechner(8, 16384, true, 51200), BOTH, "genau", "Whisper small", 0, true},
      {rechner(4, 6144, false, 51200), BOTH, "schnell", "Parakeet TDT", 300, false},
      {rechner(4, 6144, false, 51200), BOTH, "ausgewogen", "Whisper base", 300, false},
      {rechner(4, 6144, false, 51200), BOTH, "genau", "Whisper base", 300, false},
      {rechner(4, 16384, true, 51200), PARAKEET, "schnell", "Parakeet TDT", 0, true},
      {rechner(4, 16384, true, 51200), PARAKEET, "ausgewogen", "Parakeet TDT", 0, true},
      {rechner(4, 16384, true, 51200), PARAKEET, "genau", "Parakeet TDT", 0, true},
      {rechner(8, 16384, true, 400), BOTH, "schnell", "Whisper tiny", 0, true},
      {rechner(8, 16384, true, 400), BOTH, "ausgewogen", "Whisper tiny", 0, true},
      {rechner(8, 16384, true, 400), BOTH, "genau", "Whisper tiny", 0, true},
  };
  for (const auto& c : cases) {
    const auto e = empfehlen(c.r, c.pref, c.installiert);
    // RAM is streamed along with the preference because several rows share a preference.
    EXPECT_EQ(e.bezeichnung(), c.bezeichnung) << c.pref << " " << c.r.arbeitsspeicher_mb;
    EXPECT_EQ(e.leerlauf_sekunden, c.leerlauf) << c.pref;
    EXPECT_EQ(e.vorladen, c.vorladen) << c.pref;
  }
  // 6144 MiB is reported as "6 GB" (6144 / 1024). The "5 Minuten" in the text matches the 300 s
  // idle release in the table.
  const auto memory = empfehlen(rechner(4, 6144, false, 51200), "schnell", BOTH);
  EXPECT_EQ(memory.warnung, "Nur 6 GB Arbeitsspeicher - das Modell wird nach 5 Minuten Leerlauf wieder freigegeben und "
                            "nicht beim Start vorgeladen.");
  // With Whisper absent, the hint still names the Whisper model this machine could carry (small),
  // even though Parakeet was chosen.
  const auto genau = empfehlen(rechner(4, 16384, true, 51200), "genau", PARAKEET);
  EXPECT_EQ(genau.begruendung, "4 logische Kerne, 16 GB Arbeitsspeicher, AVX2: Whisper ist in dieser Installation nicht "
                               "enthalten, einzige vorhandene Engine");
  EXPECT_EQ(genau.paket_hinweis,
            "Dieser Rechner trägt Whisper small. Für saubere Groß- und Kleinschreibung das Setup "
            "noch einmal starten und die zweite Erkennung anhaken.");
  // The space needed depends on the preference even though both pick Whisper tiny here: 1200 MB
  // for fast, 600 MB for accurate.
  const auto eng = empfehlen(rechner(8, 16384, true, 400), "schnell", BOTH);
  EXPECT_EQ(eng.warnung, "Nur 400 MB Platz frei, gebraucht werden etwa 1200 MB.");
  EXPECT_NE(eng.begruendung.find("wegen des knappen Platzes das kleinste Modell"), std::string::npos);
  EXPECT_EQ(empfehlen(rechner(8, 16384, true, 400), "genau", BOTH).warnung,
            "Nur 400 MB Platz frei, gebraucht werden etwa 600 MB.");
}

TEST(Empfehlen, Edges) {
  // Unknown preference counts as balanced.
  EXPECT_EQ(empfehlen(rechner(3, 16384, true, 51200), "egal", BOTH).engine, "whisper");
  EXPECT_EQ(empfehlen(rechner(4, 16384, true, 51200), "egal", BOTH).engine, "parakeet");
  // 8192 MiB is enough for permanent loading, 8191 is not.
  EXPECT_TRUE(empfehlen(rechner(4, 8192, true, 51200), "schnell", BOTH).vorladen);
  // 8191 MiB both stops preloading and switches balanced from Parakeet to Whisper, with the memory
  // reason in the text.
  const auto knapp = empfehlen(rechner(4, 8191, true, 51200), "ausgewogen", BOTH);
  EXPECT_FALSE(knapp.vorladen);
  EXPECT_EQ(knapp.engine, "whisper");
  EXPECT_NE(knapp.begruendung.find("wenig Arbeitsspeicher - kein Modell auf Dauer im Speicher"), std::string::npos);
  // Unreadable memory: tiny with its warning and release after idle time.
  const auto null = empfehlen(rechner(8, 0, true, 51200), "genau", BOTH);
  EXPECT_EQ(null.bezeichnung(), "Whisper tiny");
  EXPECT_EQ(null.warnung, "Nur 0 GB Arbeitsspeicher - das kleinste Modell erkennt hörbar schlechter.");
  EXPECT_EQ(null.leerlauf_sekunden, 300);
  // No room for anything with only Parakeet installed.
  const auto voll = empfehlen(rechner(8, 16384, true, 100), "schnell", PARAKEET);
  EXPECT_EQ(voll.engine, "parakeet");
  EXPECT_EQ(voll.warnung, "Nur 100 MB Platz frei, gebraucht werden etwa 1200 MB.");
  EXPECT_NE(voll.begruendung.find("der Platz reicht für keines der Modelle sicher"), std::string::npos);
  // No AVX2 and no card: base, and a CUDA card replaces AVX2.
  EXPECT_EQ(empfehlen(rechner(8, 16384, false, 51200), "genau", BOTH).modell, "base");
  EXPECT_EQ(empfehlen(rechner(2, 16384, false, 51200, true), "genau", BOTH).modell, "small");
  EXPECT_EQ(empfehlen(rechner(2, 16384, true, 51200), "genau", BOTH).modell, "base");
  // An empty engine list has no fallback and throws KeineEngine.
  EXPECT_THROW(empfehlen(rechner(8, 16384, true, 51200), "schnell", std::vector<std::string>{}), KeineEngine);
}

// Only "major.minor" of at least 3.5 counts. "10.0" passing shows the parts are compared as
// numbers, since as text "10.0" sorts before "3.5". A missing part, a third part, letters or a
// leading space are all refused.
TEST(CudaNutzbar, Table) {
  const std::pair<const char*, bool> cases[] = {{"3.5", true},  {"3.0", false}, {"2.1", false}, {"10.0", true},
                                                {"8.6", true},  {"", false},    {"3", false},   {"3.5.1", false},
                                                {"a.b", false}, {"3.", false},  {" 3.5", false}};
  for (const auto& [stufe, ok] : cases) EXPECT_EQ(cuda_nutzbar(stufe), ok) << "'" << stufe << "'";
}

// The hint line is expected once, right after the first preference that would have wanted Whisper
// (balanced), and not repeated after accurate. The CUDA level 2.1 is below 3.5, so the display
// line calls the card too old.
TEST(Bericht, LinesAndHintOnce) {
  auto r = rechner(2, 16384, true, 51200);  // balanced and accurate both want Whisper here
  r.prozessor = "Testprozessor 3000";
  r.grafik_name = "NVIDIA GeForce Alt";
  r.cuda_stufe = "2.1";
  const auto lines = bericht(r, PARAKEET);
  const std::string hint = std::string(15, ' ') +
                           "Dieser Rechner trägt Whisper base. Für saubere Groß- und "
                           "Kleinschreibung das Setup noch einmal starten und die zweite "
                           "Erkennung anhaken.";
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Testprozessor 3000, 2 logische Kerne, 16 GB Arbeitsspeicher, AVX2, 50 GB frei",
                std::string(15, ' ') + "Anzeige: NVIDIA GeForce Alt (CUDA-Rechenstufe 2.1, für die Erkennung "
                                       "zu alt - gebraucht wird 3.5)",
                "schnell     -> Parakeet TDT",
                "ausgewogen  -> Parakeet TDT",
                hint,
                "genau       -> Parakeet TDT",
            }));
  // Without a card name the line falls back to "NVIDIA-Karte", and a usable level is shown without
  // the too-old note.
  r.grafik_name.clear();
  r.cuda_stufe = "8.6";
  r.grafikkarte = true;
  EXPECT_EQ(bericht(r, BOTH)[1], std::string(15, ' ') + "Anzeige: NVIDIA-Karte (CUDA-Rechenstufe 8.6)");
  // With no card and no card name the display line is left out, so index 1 is the fast line,
  // carrying its warning in parentheses.
  EXPECT_EQ(bericht(rechner(4, 6144, false, 51200), BOTH)[1],
            "schnell     -> Parakeet TDT  (Nur 6 GB Arbeitsspeicher - das Modell wird nach 5 Minuten Leerlauf wieder "
            "freigegeben und nicht beim Start vorgeladen.)");
}

// Measures the running machine, so only relations that hold on any machine are checked, not fixed
// figures.
TEST(Messen, FiguresOfThisMachine) {
  EXPECT_GT(arbeitsspeicher_mb(), 0);
  EXPECT_GT(freier_arbeitsspeicher_mb(), 0);
  EXPECT_LE(freier_arbeitsspeicher_mb(), arbeitsspeicher_mb());
  EXPECT_GE(eigene_speicherspitze_mb(), 1);
  EXPECT_GE(eigene_speicherspitze_mb(), eigener_festspeicher_mb());  // nothing swapped out in a test
  TempDir tmp;
  // A folder that does not exist yet counts with its nearest existing parent.
  const auto deep = freier_platz_mb(tmp / "noch" / "nicht" / "da");
  EXPECT_GT(deep, 0);
  // 64 MiB leaves room for the free space to change between the two measurements.
  EXPECT_NEAR(static_cast<double>(deep), static_cast<double>(freier_platz_mb(tmp.path())), 64.0);
  const auto r = messen(tmp.path());
  EXPECT_GE(r.kerne, 1);
  // grafikkarte is derived from the measured CUDA level through cuda_nutzbar.
  EXPECT_EQ(r.grafikkarte, cuda_nutzbar(r.cuda_stufe));
  // The processor name from the system is expected with runs of spaces collapsed.
  EXPECT_EQ(r.prozessor.find("  "), std::string::npos);
}

TEST(AusVorliebe, AppliedOnceAndSaved) {
  TempDir tmp;
  Config c;
  c.path = tmp / "config.toml";
  c.model.cache_dir = (tmp / "models").string();
  c.model.name = "medium";
  EXPECT_FALSE(aus_vorliebe_bestimmen(c, BOTH));  // no preference: nothing happens
  // Nothing to apply also means the config file is not written.
  EXPECT_FALSE(std::filesystem::exists(c.path));

  c.model.preference = "schnell";
  // Applying a preference copies engine, preload and idle release into the config and clears the
  // preference, so it takes effect once.
  const auto e = aus_vorliebe_bestimmen(c, PARAKEET);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->engine, "parakeet");
  EXPECT_EQ(c.model.engine, "parakeet");
  EXPECT_EQ(c.model.name, "medium");  // a Parakeet choice leaves the Whisper name alone
  EXPECT_EQ(c.model.preference, "");
  EXPECT_EQ(c.model.preload, e->vorladen);
  EXPECT_EQ(c.model.unload_after_seconds, e->leerlauf_sekunden);
  // Reloading from disk proves the cleared preference and the engine were saved, not only changed
  // in memory.
  const auto saved = Config::load(c.path);
  EXPECT_EQ(saved.model.preference, "");
  EXPECT_EQ(saved.model.engine, "parakeet");

  // A second start finds no preference and changes nothing.
  auto again = saved;
  // The file's bytes before and after show the second call did not rewrite it.
  const auto before = test::read_file(c.path);
  EXPECT_FALSE(aus_vorliebe_bestimmen(again, BOTH));
  EXPECT_EQ(test::read_file(c.path), before);
}

}  // namespace
}  // namespace wortfang::hardware
