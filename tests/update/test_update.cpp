/*
 * Tests the update check: version comparison, the due date and the status text as plain functions,
 * then announcements fetched from a local HTTPS test server. The server and its files are set up
 * once per suite. Each test gets its own temp dir and DEBUG log, so single log lines can be
 * checked. The Check fixture adds a config file in that dir and counts server requests. With these
 * it shows when pruefen_und_merken asks, when it stores today's date, and how a callback can take
 * over storing it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/https_server.h"
#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/utf8.h"
#include "wortfang/config/config.h"
#include "wortfang/update/update.h"

using namespace wortfang;
using namespace wortfang::update;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// A fixed "today" keeps the date tests independent of the real clock.
constexpr year_month_day HEUTE{year{2025}, month{3}, day{14}};

// ist_neuer(announced, local) compares dot-separated parts as numbers, so 10 beats 9 and "1.3"
// equals "1.3.0" through zero padding. A suffix, an empty part or a trailing dot makes a version
// unreadable, and then the answer is false on either side. The twenty-digit case is larger than a
// 64-bit integer, so parts cannot simply be parsed into one.
TEST(Versions, NumericComparisonWithPaddingAndUnreadableVersions) {
  struct Case {
    const char* dort;
    const char* hier;
    bool newer;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.3", true},   {"1.10.0", "1.9.0", true},     {"1.3.1", "1.3.1", false},
      {"1.3", "1.3.0", false},     {"1.3.0", "1.3", false},       {"1.3.1.1", "1.3.1", true},
      {"2.0-beta", "1.0", false},  {"2.0", "2.0-beta", false},    {"v2.0", "1.0", false},
      {"1..2", "1.0", false},      {"", "1.0", false},            {" 2 . 0 ", "1.9", true},
      {"1.3.1", "1.3.2", false},   {"007", "6", true},            {"99999999999999999999.0", "9999999999999999999.9", true},
      {"1.0.0.0.0", "1", false},   {"1.3.1-beta", "1.0", false},  {"1.2.", "1.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ist_neuer(c.dort, c.hier), c.newer) << c.dort << " vs " << c.hier;
}

// Anything that is not a real calendar date counts as never checked. That includes an empty
// string, a word, and 30 February.
TEST(Due, UnreadableOrEarlierDatesMakeTheCheckDue) {
  EXPECT_TRUE(faellig("", HEUTE));
  EXPECT_TRUE(faellig("gestern", HEUTE));
  EXPECT_TRUE(faellig("2025-02-30", HEUTE));
  EXPECT_TRUE(faellig("2025-03-13", HEUTE));
  EXPECT_TRUE(faellig("2024-12-31", HEUTE));
  EXPECT_FALSE(faellig("2025-03-14", HEUTE));
  EXPECT_FALSE(faellig("2025-03-15", HEUTE));  // a date in the future blocks until the day after it
  EXPECT_EQ(iso_date(HEUTE), "2025-03-14");
}

// The address is shown with its surrounding blanks trimmed. An empty last_check reads as "noch
// nie".
TEST(Status, DescribesTheCheck) {
  Config cfg;
  cfg.update.url = " https://example.org/a.json ";
  EXPECT_EQ(zustand_text(cfg),
            "Update-Prüfung: einmal täglich bei https://example.org/a.json, zuletzt noch nie");
  cfg.update.last_check = "2025-03-14";
  EXPECT_EQ(zustand_text(cfg),
            "Update-Prüfung: einmal täglich bei https://example.org/a.json, zuletzt 2025-03-14");
  // Switching the check off takes precedence over address and date in the text.
  cfg.update.enabled = false;
  EXPECT_EQ(zustand_text(cfg), "Update-Prüfung: abgeschaltet ([update] enabled = false)");
}

// Until a real release address exists the check asks nobody, and says so.
TEST(Status, WithoutAnAddressNothingIsAskedAndNothingStored) {
  EXPECT_STREQ(KONTAKT_URL, "");
  // An address of only blanks counts as no address.
  Config cfg;
  cfg.update.url = "  ";
  EXPECT_EQ(zustand_text(cfg),
            "Update-Prüfung: keine Adresse eingestellt ([update] url) - es wird nicht gefragt");
  int stored = 0;
  // The store callback is never called and the in-memory date stays empty, so a missing address
  // leaves no trace.
  EXPECT_EQ(pruefen_und_merken(cfg, "1.3.1", HEUTE, [&](const std::string&) { ++stored; }), std::nullopt);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(cfg.update.last_check, "");
}

// root and server are static, so the announcement files and the HTTPS server exist once for all
// tests of the suite. dir and log_file are per test.
struct UpdateServer : ::testing::Test {
  static inline std::unique_ptr<test::TempDir> root;
  static inline std::unique_ptr<test::HttpsServer> server;
  test::TempDir dir;
  fs::path log_file = dir / "protokoll.log";

  static void SetUpTestSuite() {
    root = std::make_unique<test::TempDir>();
    auto put = [](const std::string& name, const std::string& body) { test::write_file(*root / name, body); };
    // The extra field "x" must be ignored, not rejected.
    put("neu.json", R"({"version": "1.10.0", "url": "https://example.org/neu", "hinweis": "Sicherheit", "x": 1})");
    put("gleich.json", R"({"version": "1.3.1", "url": "https://example.org/gleich"})");
    // A number where the notice belongs yields an empty notice. An upper-case scheme still counts
    // as https.
    put("hinweiszahl.json", R"({"version": "2.0", "url": "HTTPS://example.org/zwei", "hinweis": 5})");
    put("liste.json", R"(["1.10.0"])");
    put("ohneurl.json", R"({"version": "1.10.0"})");
    put("zahl.json", R"({"version": 2, "url": "https://example.org"})");
    put("http.json", R"({"version": "9.0", "url": "http://example.org/neu"})");
    // Cut off after the key, so the parser reports an unexpected end.
    put("kaputt.json", "{\"version\": ");
    // A valid announcement padded past the cap: cut, it no longer parses.
    put("gross.json", R"({"version": "9.0", "url": "https://example.org/", "hinweis": ")" + std::string(70000, 'x') + "\"}");
    // Bytes of a stranger's server: not UTF-8, control characters, a version no release would have.
    put("utf8.json",
        "{\"version\": \"1.0\", \"url\": \"https://example.org/\", \"hinweis\": \"\xff\x1b[2J\"}");
    put("steuer.txt", "\x1b[2J\x07 kein JSON");
    put("lang.json", R"({"version": ")" + std::string(60000, '7') + R"(", "url": "https://example.org/"})");
    put("version65.json", R"({"version": ")" + std::string(65, '9') + R"(", "url": "https://example.org/"})");
    put("version64.json", R"({"version": ")" + std::string(64, '9') + R"(", "url": "https://example.org/"})");
    put("versionsteuer.json", R"({"version": "2.0\u001b[2J", "url": "https://example.org/"})");
    put("versionbeta.json", R"({"version": "2.0-beta", "url": "https://example.org/"})");
    put("adresssteuer.json", R"({"version": "2.0", "url": "https://example.org/\u001b[2J"})");
    // The server is started only after every file is written, so its root already holds them.
    server = std::make_unique<test::HttpsServer>(root->path());
  }
  static void TearDownTestSuite() {
    server.reset();
    root.reset();
  }
  // Each test logs to its own file at DEBUG, so info lines are kept.
  void SetUp() override { logging::setup_logging(log_file, "DEBUG"); }
  void TearDown() override { logging::shutdown_logging(); }

  // Uses the test server's CA file instead of the system store, with the default timeout unless
  // one is given.
  static Abruf with_ca(double timeout = TIMEOUT_S) { return Abruf{timeout, test::HttpsServer::ca_file()}; }
  std::string log() { return test::read_file(log_file); }
  bool requested(const std::string& path) {
    for (const auto& r : server->requests())
      if (r.starts_with("GET " + path + "\t")) return true;
    return false;
  }
};

TEST_F(UpdateServer, ReadsTheAnnouncementWithOurUserAgent) {
  auto f = abrufen(server->url("/files/neu.json"), with_ca());
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (Fassung{"1.10.0", "https://example.org/neu", "Sicherheit"}));
  bool seen = false;
  // Each recorded request has the form "GET <path>\t<user agent>". An exact match proves the agent
  // sent is "Wortfang".
  for (const auto& r : server->requests()) seen = seen || r == "GET /files/neu.json\tWortfang";
  EXPECT_TRUE(seen);
  auto g = abrufen(server->url("/files/hinweiszahl.json"), with_ca());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->hinweis, "");
  EXPECT_EQ(g->url, "HTTPS://example.org/zwei");
}

// Every bad answer makes abrufen return nothing and writes exactly one log line of under 600
// bytes. That covers wrong shape, missing fields, http targets, broken JSON, HTTP errors and
// oversized bodies.
TEST_F(UpdateServer, EveryFailureEndsInNothingAndItsLogLine) {
  struct Case {
    std::string path;
    std::string line;
  };
  const std::vector<Case> cases{
      {"/files/liste.json", "INFO     [MainThread] wortfang.update: Update-Datei hat eine unerwartete Form"},
      {"/files/ohneurl.json", "INFO     [MainThread] wortfang.update: Update-Datei ohne brauchbare Angaben"},
      {"/files/zahl.json", "INFO     [MainThread] wortfang.update: Update-Datei ohne brauchbare Angaben"},
      {"/files/http.json",
       "WARNING  [MainThread] wortfang.update: Update-Datei verweist nicht auf https - ignoriert"},
      {"/files/kaputt.json",
       "INFO     [MainThread] wortfang.update: Kein Update-Abruf möglich: Unerwartetes Ende der "
       "Daten in Zeile 1, Spalte 13 ([json.exception.parse_error.101]"},
      {"/files/fehlt.json",
       "INFO     [MainThread] wortfang.update: Kein Update-Abruf möglich: HTTP-Status 404"},
      {"/status/500", "Kein Update-Abruf möglich: HTTP-Status 500"},
      {"/files/gross.json",
       "Kein Update-Abruf möglich: Syntaxfehler in Zeile 1, Spalte 65537 ([json.exception"},
      {"/big/10485760", "Kein Update-Abruf möglich: Syntaxfehler in Zeile 1, Spalte 1 ([json.exception"},
      {"/bignolength/10485760",
       "Kein Update-Abruf möglich: Syntaxfehler in Zeile 1, Spalte 1 ([json.exception"},
  };
  for (const auto& c : cases) {
    logging::setup_logging(log_file, "DEBUG");  // fresh file per case
    fs::remove(log_file);
    logging::setup_logging(log_file, "DEBUG");
    EXPECT_FALSE(abrufen(server->url(c.path), with_ca())) << c.path;
    const std::string text = log();
    EXPECT_NE(text.find(c.line), std::string::npos) << c.path << "\n" << text;
    // One newline means one line. A second line would show that a failure was logged twice or that
    // a message broke across lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.path << "\n" << text;
    EXPECT_LT(text.size(), 600u) << c.path;
  }
}

// Whatever the server sends, the log gets one line of valid UTF-8 without control characters, and
// only a plain version of at most 64 characters is announced (it goes on into a notice and the menu).
TEST_F(UpdateServer, UntrustedBytesNeitherReachTheLogNorTheMenu) {
  // Text counts as plain when utf8_clean leaves it unchanged and it holds no control character
  // other than newline, and no DEL.
  const auto plain = [](const std::string& text) {
    return text == utf8_clean(text) && std::none_of(text.begin(), text.end(), [](char c) {
             return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f;
           });
  };
  const std::string ignored =
      "INFO     [MainThread] wortfang.update: Update-Datei nennt keine brauchbare "
      "Versionsnummer - ignoriert: ";
  struct Case {
    std::string path;
    std::string line;
  };
  const std::vector<Case> cases{
      {"/files/utf8.json", "Kein Update-Abruf möglich: "},
      {"/files/steuer.txt", "Kein Update-Abruf möglich: "},
      {"/files/lang.json", ignored + std::string(64, '7') + "...\n"},
      {"/files/version65.json", ignored + std::string(64, '9') + "...\n"},
      {"/files/versionsteuer.json", ignored + "2.0\\x1b[2J\n"},
      {"/files/versionbeta.json", ignored + "2.0-beta\n"},
      {"/files/adresssteuer.json",
       "WARNING  [MainThread] wortfang.update: Update-Datei nennt eine Adresse mit Steuer- oder Leerzeichen "
       "- ignoriert\n"},
  };
  for (const auto& c : cases) {
    fs::remove(log_file);
    logging::setup_logging(log_file, "DEBUG");
    // Against local "1.0" any readable version would be newer. A false result therefore means the
    // announcement was rejected, not merely judged older.
    EXPECT_FALSE(neuere_fassung("1.0", server->url(c.path), with_ca())) << c.path;
    const std::string text = log();
    EXPECT_NE(text.find(c.line), std::string::npos) << c.path << "\n" << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.path << "\n" << text;
    EXPECT_TRUE(plain(text)) << c.path << "\n" << text;
    EXPECT_LT(text.size(), 600u) << c.path;
  }
  // The invalid bytes are named, escaped, in the line.
  fs::remove(log_file);
  logging::setup_logging(log_file, "DEBUG");
  EXPECT_FALSE(abrufen(server->url("/files/utf8.json"), with_ca()));
  // The invalid byte shows up as the four characters \xff, so it stays visible without reaching
  // the log raw.
  EXPECT_NE(log().find("\\xff"), std::string::npos) << log();
  // At the limit the version is read.
  const auto at_limit = neuere_fassung("1.0", server->url("/files/version64.json"), with_ca());
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->version, std::string(64, '9'));
}

TEST_F(UpdateServer, PlainHttpIsNeverRequested) {
  const std::string http = "http://127.0.0.1:" + std::to_string(server->port()) + "/files/neu.json";
  // An http address is refused before any request, with a warning that names the address.
  EXPECT_FALSE(abrufen(http, with_ca()));
  EXPECT_NE(log().find("WARNING  [MainThread] wortfang.update: Update-Adresse ist nicht https, Abruf unterbleibt: " + http),
            std::string::npos);
  // A redirect may only lead to https as well.
  EXPECT_FALSE(abrufen(server->url("/redirect?to=" + http), with_ca()));
  EXPECT_NE(log().find("Kein Update-Abruf möglich: Protokoll nicht unterstützt (nur HTTPS) ("),
            std::string::npos)
      << log();
  EXPECT_TRUE(abrufen(server->url("/redirect?to=" + server->url("/files/neu.json")), with_ca()));
}

TEST_F(UpdateServer, CertificatesAreCheckedAgainstTheTrustedAuthority) {
  // A default Abruf has no CA file, so verification uses the system store and fails.
  EXPECT_FALSE(abrufen(server->url("/files/neu.json"), Abruf{}));  // the test CA is not in the system store
  EXPECT_NE(log().find("Kein Update-Abruf möglich: Zertifikat des Servers ließ sich nicht prüfen ("),
            std::string::npos)
      << log();
  // The certificate names localhost and 127.0.0.1 only.
  test::TempDir other;
  test::write_file(other / "ca.pem", test::read_file(test::HttpsServer::ca_file()));
  // A copy of the CA at another path works too, and the name localhost matches the certificate.
  EXPECT_TRUE(abrufen("https://localhost:" + std::to_string(server->port()) + "/files/neu.json", Abruf{5.0, other / "ca.pem"}));
}

TEST_F(UpdateServer, ServerThatNeverAnswersEndsAfterTheTimeOut) {
  const auto start = steady_clock::now();
  // With a one-second timeout, the four-second bound leaves room for setup while still catching a
  // hang.
  EXPECT_FALSE(abrufen(server->url("/hang"), with_ca(1.0)));
  EXPECT_LT(steady_clock::now() - start, seconds(4));
  EXPECT_NE(log().find("Kein Update-Abruf möglich: Zeitüberschreitung - der Server antwortet nicht ("),
            std::string::npos)
      << log();
}

TEST_F(UpdateServer, NewerOnlyWhenTheAnnouncedVersionIsHigher) {
  // On success the log names both versions, announced first and local in brackets.
  EXPECT_TRUE(neuere_fassung("1.9.3", server->url("/files/neu.json"), with_ca()));
  EXPECT_NE(log().find("INFO     [MainThread] wortfang.update: Neue Fassung verfügbar: 1.10.0 (hier: 1.9.3)"),
            std::string::npos);
  EXPECT_FALSE(neuere_fassung("1.3.1", server->url("/files/gleich.json"), with_ca()));
  // Equal versions give nothing, whichever side names the higher string.
  EXPECT_FALSE(neuere_fassung("1.10.0", server->url("/files/neu.json"), with_ca()));
}

// cfg points at a file in the test's dir and at the announcement for 1.10.0, so a due check
// against 1.3.1 finds something newer.
struct Check : UpdateServer {
  Config cfg;
  void SetUp() override {
    UpdateServer::SetUp();
    cfg.path = dir / "config.toml";
    cfg.update.url = server->url("/files/neu.json");
  }
  // Reads the date back from disk, so tests see what was written and not only cfg in memory.
  std::string saved_last_check() { return Config::load(cfg.path).update.last_check; }
  std::size_t requests() { return server->requests().size(); }
};

TEST_F(Check, SwitchedOffOrCheckedTodayMeansNoRequestAndNoDate) {
  const auto before = requests();
  cfg.update.enabled = false;
  EXPECT_FALSE(pruefen_und_merken(cfg, "1.3.1", HEUTE, {}, with_ca()));
  EXPECT_EQ(cfg.update.last_check, "");
  cfg.update.enabled = true;
  cfg.update.last_check = "2025-03-14";
  EXPECT_FALSE(pruefen_und_merken(cfg, "1.3.1", HEUTE, {}, with_ca()));
  // Neither call reached the server, and no config file was created because nothing was saved.
  EXPECT_EQ(requests(), before);
  EXPECT_FALSE(fs::exists(cfg.path));
}

TEST_F(Check, DueCheckAsksStoresTodayAndReturnsTheNewerVersion) {
  // A date the day before, an empty one and an unreadable one all make the check due.
  for (const char* last : {"2025-03-13", "", "irgendwann"}) {
    cfg.update.last_check = last;
    const auto before = requests();
    auto f = pruefen_und_merken(cfg, "1.3.1", HEUTE, {}, with_ca());
    ASSERT_TRUE(f) << last;
    EXPECT_EQ(f->version, "1.10.0");
    EXPECT_EQ(requests(), before + 1);
    EXPECT_EQ(cfg.update.last_check, "2025-03-14");
    EXPECT_EQ(saved_last_check(), "2025-03-14");
    // Removing the file lets the next round prove that it writes the date itself.
    fs::remove(cfg.path);
  }
}

TEST_F(Check, FailedOrRefusedRequestsStillStoreTheDate) {
  // Both an HTTP error and a refused http address still store today's date, so a failing server is
  // not asked again the same day.
  for (const std::string& url : {server->url("/status/503"), std::string("http://127.0.0.1:1/a.json")}) {
    cfg.update.url = url;
    cfg.update.last_check = "2025-01-01";
    EXPECT_FALSE(pruefen_und_merken(cfg, "1.3.1", HEUTE, {}, with_ca())) << url;
    EXPECT_EQ(saved_last_check(), "2025-03-14") << url;
  }
  EXPECT_NE(log().find("Update-Adresse ist nicht https, Abruf unterbleibt: http://127.0.0.1:1/a.json"), std::string::npos);
}

TEST_F(Check, UnsavableDateIsAWarningOnly) {
  test::write_file(dir / "datei", "x");
  // A config path beneath a regular file cannot be created, so saving must fail.
  cfg.path = dir / "datei" / "config.toml";
  // The newer version is still returned and the date is kept in memory; the failed save only costs
  // a warning.
  EXPECT_TRUE(pruefen_und_merken(cfg, "1.3.1", HEUTE, {}, with_ca()));
  EXPECT_EQ(cfg.update.last_check, "2025-03-14");
  EXPECT_NE(log().find("WARNING  [MainThread] wortfang.update: Datum der Update-Prüfung nicht gespeichert: "),
            std::string::npos)
      << log();
}

// A store callback takes the place of saving cfg. The test passes one that writes the date into
// the newer record.
TEST_F(Check, DateGoesIntoTheNewerRecordWithoutWritingTheOlderOne) {
  // The settings window saved a newer record while the check ran.
  Config newer = cfg;
  newer.hotkey.key = "f9";
  newer.save();
  std::string stored;
  auto remember_date = [&](const std::string& date) {
    stored = date;
    Config in_force = newer;
    in_force.update.last_check = date;
    in_force.save();
  };
  EXPECT_TRUE(pruefen_und_merken(cfg, "1.3.1", HEUTE, remember_date, with_ca()));
  EXPECT_EQ(stored, "2025-03-14");
  const Config file = Config::load(cfg.path);
  // The hotkey from the newer record survived, so cfg itself was never written over it.
  EXPECT_EQ(file.hotkey.key, "f9");
  EXPECT_EQ(file.update.last_check, "2025-03-14");
}

}  // namespace
