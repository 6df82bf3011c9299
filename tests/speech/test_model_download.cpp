// Download, verification and unpacking of model archives against a loopback HTTPS server.
#include <curl/curl.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "speech_test_support.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/config/config.h"
#include "wortfang/speech/engines.h"
#include "wortfang/speech/model_download.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/speech/whisper_engine.h"

namespace wortfang::model_download {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using test::message_of;
using test::sha256_file;
using test::TempDir;

// Fixture archives; the loopback server serves these same files.
const fs::path ARCHIVES = fs::path(WORTFANG_SPEECH_FIXTURES) / "archives";

// The member of the archive "deep-N": a file N folders deep, the model folder counted.
std::string deep_name(int folders) {
  // The model folder counts as the first folder, so folders − 1 "d/" parts follow. deep_name(65)
  // has 11 + 64 × 2 + 8 = 147 characters, the length named in the refusal case.
  std::string name = "testmodell/";
  for (int i = 1; i < folders; ++i) name += "d/";
  return name + "tief.txt";
}

// Each test gets its own loopback HTTPS server, a fresh cache folder, and Options holding the test
// CA so certificate checks can pass.
class Download : public ::testing::Test {
 protected:
  HttpsServer server{ARCHIVES};
  TempDir cache;
  Options tls{HttpsServer::ca_file()};

  // missing reports which of the four transducer files are not regular files. fallback_total
  // supplies the total when the server sends no length (487170055 in the no-length test).
  ArchiveModel model(const std::string& path, std::vector<std::string> digests) const {
    ArchiveModel m;
    m.id = "testmodell";
    m.url = server.url(path);
    m.sha256 = std::move(digests);
    m.fallback_total = parakeet::ARCHIVE_BYTES;
    m.missing = [](const fs::path& dir) {
      std::vector<std::string> out;
      for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
        if (!fs::is_regular_file(dir / f)) out.emplace_back(f);
      return out;
    };
    return m;
  }
  // The three intermediate names: partial download, unpack folder and backup of the old model. Any
  // of them left after a call means cleanup did not finish.
  bool leftovers() const {
    return fs::exists(cache / "testmodell.tar.bz2.part") || fs::exists(cache / "testmodell.entpacken") ||
           fs::exists(cache / "testmodell.alt");
  }
};

TEST_F(Download, GoodArchiveIsVerifiedAndUnpacked) {
  // The first digest is the real one with its first character replaced by "0". The download still
  // passes, so matching any listed digest is enough.
  const auto digest = sha256_file(ARCHIVES / "good.tar.bz2");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  const auto dir = ensure_archive_model(
      cache.path() / "neu", model("/files/good.tar.bz2", {"0" + digest.substr(1), digest}),
      [&](std::uint64_t l, std::uint64_t t) { calls.emplace_back(l, t); }, tls);
  // The target folder "neu" did not exist before; the call creates it.
  EXPECT_EQ(dir, cache / "neu" / "testmodell");
  EXPECT_EQ(test::read_file(dir / "tokens.txt"),
            test::read_file(fs::path(WORTFANG_SPEECH_FIXTURES) / "parakeet" / "tokens.txt"));
  // Set-uid and world-writable bits of the archive do not survive.
  EXPECT_EQ(fs::status(dir / "tokens.txt").permissions() & (fs::perms::set_uid | fs::perms::others_write),
            fs::perms::none);
  ASSERT_FALSE(calls.empty());
  const auto size = fs::file_size(ARCHIVES / "good.tar.bz2");
  // The last progress call reports loaded == total == the archive's file size.
  EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
  EXPECT_FALSE(fs::exists(cache / "neu" / "testmodell.tar.bz2.part"));
  EXPECT_FALSE(fs::exists(cache / "neu" / "testmodell.entpacken"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The server records method, path and user agent joined by a tab. Exactly one request shows
  // nothing was fetched twice.
  EXPECT_EQ(requests[0], "GET /files/good.tar.bz2\tWortfang/1.3.1");
}

// The "/nolength/" path omits the length, so the total reported to progress comes from
// fallback_total.
TEST_F(Download, WithoutContentLengthTheTotalIsTheArchiveSize) {
  std::uint64_t total = 0;
  ensure_archive_model(
      cache.path(), model("/nolength/good.tar.bz2", {}), [&](std::uint64_t, std::uint64_t t) { total = t; },
      tls);
  EXPECT_EQ(total, 487170055u);
  EXPECT_TRUE(fs::is_directory(cache / "testmodell"));
}

TEST_F(Download, RedirectsAreFollowed) {
  const auto target = server.url("/files/good.tar.bz2");
  // The redirect target is an absolute loopback URL passed in the query.
  ensure_archive_model(cache.path(),
                       model("/redirect?to=" + target, {sha256_file(ARCHIVES / "good.tar.bz2")}), {}, tls);
  EXPECT_TRUE(fs::is_regular_file(cache / "testmodell" / "joiner.int8.onnx"));
}

// An existing model folder must survive a failed verification untouched: alt.txt keeps its text
// and no new file appears.
TEST_F(Download, WrongDigestLeavesTheOldFolderAlone) {
  fs::create_directories(cache / "testmodell");
  test::write_file(cache / "testmodell" / "alt.txt", "vorher");
  const std::string wrong(64, 'a');
  const auto msg = message_of<DownloadError>(
      [&] { ensure_archive_model(cache.path(), model("/files/good.tar.bz2", {wrong}), {}, tls); });
  EXPECT_EQ(msg, "Der Download ist beschädigt (Prüfsumme stimmt nicht).");
  EXPECT_FALSE(leftovers());
  EXPECT_EQ(test::read_file(cache / "testmodell" / "alt.txt"), "vorher");
  EXPECT_FALSE(fs::exists(cache / "testmodell" / "tokens.txt"));
}

// Each archive is given its real digest, so every refusal comes from the unpacking checks and not
// from verification. After each one there must be no model folder, no intermediate names and no
// file outside the cache.
TEST_F(Download, BadArchivesAreRefused) {
  const struct {
    const char* kind;
    std::string message;
  } cases[] = {
      {"dotdot", "Archiv enthält unzulässigen Pfad: testmodell/../escaped.txt"},
      {"absolute", "Archiv enthält unzulässigen Pfad: /tmp/wortfang-absolute-member.txt"},
      {"symlink-out", "Archiv enthält unzulässigen Eintrag: testmodell/link"},
      {"hardlink-out", "Archiv enthält unzulässigen Eintrag: testmodell/link"},
      {"device", "Archiv enthält unzulässigen Eintrag: testmodell/null"},
      {"no-folder", "Im Archiv fehlt der erwartete Ordner testmodell."},
      // Links that each stay inside on their own but lead out once followed through the others.
      {"link-chain", "Archiv enthält unzulässigen Eintrag: testmodell/a/t"},
      {"link-later", "Archiv enthält unzulässigen Eintrag: testmodell/t"},
      {"link-loop", "Archiv enthält unzulässigen Eintrag: testmodell/x"},
      {"link-through", "Archiv enthält unzulässigen Eintrag: testmodell/d/x.txt"},
      {"link-replaced", "Archiv enthält unzulässigen Eintrag: testmodell/l"},
      {"hardlink-to-link", "Archiv enthält unzulässigen Eintrag: testmodell/h"},
      // One folder past the limit; the name as the archive has it (147 characters, not shortened).
      {"deep-65",
       "Archiv enthält einen zu tief verschachtelten Pfad (65 Ordner, höchstens 64): " + deep_name(65)},
  };
  for (const auto& c : cases) {
    const std::string file = std::string(c.kind) + ".tar.bz2";
    const auto msg = message_of<DownloadError>([&] {
      ensure_archive_model(cache.path(), model("/files/" + file, {sha256_file(ARCHIVES / file)}), {}, tls);
    });
    EXPECT_EQ(msg, c.message) << c.kind;
    EXPECT_FALSE(leftovers()) << c.kind;
    EXPECT_FALSE(fs::exists(cache / "testmodell")) << c.kind;
    EXPECT_FALSE(fs::exists(cache / "escaped.txt")) << c.kind;
  }
  // The absolute member would land at this fixed path if it were ever written.
  EXPECT_FALSE(fs::exists("/tmp/wortfang-absolute-member.txt"));
  // With an empty digest list the damaged archive is still fetched, and its unpacking fails. Only
  // the start of the message is fixed.
  const auto truncated = message_of<DownloadError>(
      [&] { ensure_archive_model(cache.path(), model("/files/truncated.tar.bz2", {}), {}, tls); });
  EXPECT_EQ(truncated.rfind("Archiv ist beschädigt", 0), 0u) << truncated;
  EXPECT_FALSE(leftovers());
}

// unpack is called directly. fs::is_empty throws for a missing path, so this also requires the
// scratch folder to exist and stay empty after the refusal.
TEST(Entpacken, RefusalComesBeforeAnyFileIsWritten) {
  for (const char* kind :
       {"dotdot", "absolute", "symlink-out", "device", "link-chain", "link-later", "link-loop",
        "link-through", "link-replaced", "hardlink-to-link", "deep-65", "deep-2000"}) {
    TempDir tmp;
    const auto scratch = tmp / "scratch";
    EXPECT_THROW(unpack(ARCHIVES / (std::string(kind) + ".tar.bz2"), scratch, "testmodell"), DownloadError)
        << kind;
    EXPECT_TRUE(fs::is_empty(scratch)) << kind;
  }
}

// A path 2000 folders deep is refused at once, and the message quotes only the start of its name; one
// at the limit of 64 folders is unpacked like any other member.
TEST_F(Download, DeepPathsAreRefusedBeforeUnpackingUpToTheLimit) {
  // The 2000-deep archive must be refused within 5 s, and its message stays within 200 characters
  // past the fixed head, ending in "d/...". The 64-deep one then unpacks normally.
  TempDir tmp;
  const auto start = std::chrono::steady_clock::now();
  const auto msg = message_of<DownloadError>(
      [&] { unpack(ARCHIVES / "deep-2000.tar.bz2", tmp / "scratch", "testmodell"); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string head = "Archiv enthält einen zu tief verschachtelten Pfad (2000 Ordner, höchstens 64): ";
  EXPECT_EQ(msg.rfind(head + "testmodell/d/d/", 0), 0u) << msg;
  EXPECT_TRUE(msg.ends_with("d/...")) << msg;
  EXPECT_LE(msg.size(), head.size() + 200) << msg;
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));

  const auto dir = ensure_archive_model(
      cache.path(), model("/files/deep-64.tar.bz2", {sha256_file(ARCHIVES / "deep-64.tar.bz2")}), {}, tls);
  EXPECT_EQ(test::read_file(dir.parent_path() / deep_name(64)), "deep\n");
  EXPECT_FALSE(leftovers());
}

// links-inside is fetched without a digest and keeps its internal links: tokens.txt as a symlink,
// "selbst" resolving to the model folder itself, and kopie.onnx with joiner's contents.
TEST_F(Download, LinksThatStayInsideTheFolderAreKept) {
  const auto dir = ensure_archive_model(cache.path(), model("/files/links-inside.tar.bz2", {}), {}, tls);
  EXPECT_TRUE(fs::is_symlink(dir / "tokens.txt"));
  EXPECT_EQ(test::read_file(dir / "tokens.txt"),
            test::read_file(fs::path(WORTFANG_SPEECH_FIXTURES) / "parakeet" / "tokens.txt"));
  EXPECT_EQ(fs::canonical(dir / "selbst"), fs::canonical(dir));
  EXPECT_EQ(test::read_file(dir / "kopie.onnx"), test::read_file(dir / "joiner.int8.onnx"));
  EXPECT_FALSE(leftovers());
}

TEST_F(Download, IncompleteModelIsRemoved) {
  auto m = model("/files/good.tar.bz2", {});
  // Reports two files unless vocab.bin exists, which never happens here. The message lists them in
  // order, joined by ", ", and the folder is removed.
  m.missing = [](const fs::path& dir) {
    return fs::exists(dir / "vocab.bin") ? std::vector<std::string>{}
                                         : std::vector<std::string>{"vocab.bin", "x.onnx"};
  };
  EXPECT_EQ(message_of<DownloadError>([&] { ensure_archive_model(cache.path(), m, {}, tls); }),
            "Modell unvollständig, es fehlt: vocab.bin, x.onnx");
  EXPECT_FALSE(fs::exists(cache / "testmodell"));
  EXPECT_FALSE(leftovers());
}

TEST_F(Download, TransferFailuresPassAsNetworkErrors) {
  // A 404, a transfer cut after 100 bytes and a missing file all surface as NetworkError, not
  // DownloadError.
  const char* paths[] = {"/status/404", "/truncate/100/good.tar.bz2", "/files/fehlt.tar.bz2"};
  for (const char* p : paths) {
    EXPECT_THROW(ensure_archive_model(cache.path(), model(p, {}), {}, tls), NetworkError) << p;
    EXPECT_FALSE(leftovers()) << p;
  }
  // The 404 wording names the host without its port, and the partial file x.part is removed after
  // the failure.
  EXPECT_EQ(message_of<NetworkError>(
                [&] { download(server.url("/status/404"), cache / "x.part", {}, 1, {}, tls); }),
            "Das Modell konnte nicht heruntergeladen werden: der Server 127.0.0.1 kennt die Datei nicht "
            "(HTTP-Status 404). Bitte später erneut versuchen oder das Modell aus einer Datei einspielen "
            "(Einstellungen → Spracherkennung).");
  EXPECT_FALSE(fs::exists(cache / "x.part"));
}

// Options{} carries no CA, so the self-signed loopback certificate cannot be verified and no model
// folder appears.
TEST_F(Download, CertificateIsAlwaysChecked) {
  // Without the test CA the server's certificate is unknown, so nothing is fetched.
  EXPECT_EQ(message_of<NetworkError>(
                [&] { ensure_archive_model(cache.path(), model("/files/good.tar.bz2", {}), {}, Options{}); }),
            "Das Modell konnte nicht heruntergeladen werden: die sichere Verbindung zu 127.0.0.1 ließ sich "
            "nicht prüfen (Zertifikat). Bitte später erneut versuchen oder das Modell aus einer Datei "
            "einspielen (Einstellungen → Spracherkennung).");
  EXPECT_FALSE(fs::exists(cache / "testmodell"));
  // Plain HTTP is refused as well.
  EXPECT_THROW(download("http://127.0.0.1:" + std::to_string(server.port()) + "/files/good.tar.bz2",
                        cache / "p", {}, 1, {}, tls),
               NetworkError);
}

// Without network: one German notice that names the next step, no English curl text, and no
// progress call, so that nothing announces a download that never started.
TEST(Offline, NoConnectionIsGermanAndNamesTheNextStep) {
  // Uses parakeet::archive() for its real settings, but renames it to the test id so last_failure
  // is read for that id.
  TempDir cache;
  ArchiveModel m = parakeet::archive();
  m.id = "testmodell";
  m.url = "https://127.0.0.1:1/modell.tar.bz2";  // nothing listens on port 1
  int calls = 0;
  const auto msg = message_of<NetworkError>(
      [&] { ensure_archive_model(cache.path(), m, [&](std::uint64_t, std::uint64_t) { ++calls; }); });
  EXPECT_EQ(msg,
            "Das Modell konnte nicht heruntergeladen werden: keine Verbindung zu 127.0.0.1. Bitte die "
            "Internetverbindung prüfen oder das Modell aus einer Datei einspielen (Einstellungen → "
            "Spracherkennung).");
  // No progress call at all: progress is only reported once a transfer starts.
  EXPECT_EQ(calls, 0);
  // The failure text is kept per model id for later display.
  EXPECT_EQ(last_failure("testmodell"), msg);
  EXPECT_FALSE(fs::exists(cache / "testmodell.tar.bz2.part"));
}

// Reasons are built from the curl code, the HTTP status and the host. For HTTP errors the status
// picks the wording: 404 differs from 503.
TEST(Offline, CommonCurlFailuresHaveGermanReasons) {
  const struct {
    int code;
    long status;
    const char* reason;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, "keine Verbindung zu github.com"},
      {CURLE_COULDNT_CONNECT, 0, "keine Verbindung zu github.com"},
      {CURLE_OPERATION_TIMEDOUT, 0, "github.com antwortet nicht (Zeitüberschreitung)"},
      {CURLE_PEER_FAILED_VERIFICATION, 0,
       "die sichere Verbindung zu github.com ließ sich nicht prüfen (Zertifikat)"},
      {CURLE_SSL_CONNECT_ERROR, 0,
       "die sichere Verbindung zu github.com ließ sich nicht prüfen (Zertifikat)"},
      {CURLE_HTTP_RETURNED_ERROR, 503, "der Server github.com antwortete mit HTTP-Status 503"},
      {CURLE_HTTP_RETURNED_ERROR, 404, "der Server github.com kennt die Datei nicht (HTTP-Status 404)"},
      {CURLE_PARTIAL_FILE, 0, "die Verbindung zu github.com brach ab"},
      {CURLE_RECV_ERROR, 0, "die Verbindung zu github.com brach ab"},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, "die Adresse ist keine HTTPS-Adresse"},
      {CURLE_OUT_OF_MEMORY, 0, "Netzwerkfehler bei github.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network_reason(c.code, c.status, "github.com"), c.reason) << c.code;
    const auto msg = network_message(c.code, c.status, "github.com");
    // Every full message wraps the reason in the same opening and the same closing pointer to the
    // settings.
    EXPECT_EQ(
        msg.rfind(std::string("Das Modell konnte nicht heruntergeladen werden: ") + c.reason + ". Bitte ", 0),
        0u)
        << msg;
    EXPECT_TRUE(
        msg.ends_with("oder das Modell aus einer Datei einspielen (Einstellungen → Spracherkennung)."))
        << msg;
  }
  // host_of drops scheme, user info, port, IPv6 brackets and query. A string without a scheme
  // comes back whole, and an empty one stays empty.
  const struct {
    const char* url;
    const char* host;
  } hosts[] = {{"https://github.com/k2-fsa/x.tar.bz2", "github.com"},
               {"https://127.0.0.1:8443/files/a", "127.0.0.1"},
               {"https://nutzer@[::1]:8443/a", "::1"},
               {"https://objects.example.org?x=1", "objects.example.org"},
               {"kein-url", "kein-url"},
               {"", ""}};
  for (const auto& h : hosts) EXPECT_EQ(host_of(h.url), h.host) << h.url;
}

// An archive fetched elsewhere goes through the same checks as a download.
class Import : public ::testing::Test {
 protected:
  // elsewhere stands for a folder outside the cache where a user keeps a downloaded file.
  TempDir cache;
  TempDir elsewhere;

  // The URL points at port 1 and is not used by the import; fallback_total is left unset.
  static ArchiveModel model(std::vector<std::string> digests) {
    ArchiveModel m;
    m.id = "testmodell";
    m.url = "https://127.0.0.1:1/nie";
    m.sha256 = std::move(digests);
    m.missing = [](const fs::path& dir) {
      std::vector<std::string> out;
      for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
        if (!fs::is_regular_file(dir / f)) out.emplace_back(f);
      return out;
    };
    return m;
  }
  // Lists a wrong digest before the real one, so the accepted digest is never the first in the
  // list.
  static ArchiveModel model_for(const std::string& file) {
    return model({std::string(64, 'b'), sha256_file(ARCHIVES / file)});
  }
  bool leftovers() const {
    return fs::exists(cache / "testmodell.entpacken") || fs::exists(cache / "testmodell.alt") ||
           fs::exists(cache / "testmodell.tar.bz2.part");
  }
  void old_model() const {
    fs::create_directories(cache / "testmodell");
    test::write_file(cache / "testmodell" / "alt.txt", "vorher");
  }
  // Kept means alt.txt still exists and no tokens.txt was added, i.e. the old folder was neither
  // replaced nor merged.
  bool old_model_kept() const {
    return fs::exists(cache / "testmodell" / "alt.txt") && !fs::exists(cache / "testmodell" / "tokens.txt");
  }
};

// alt.txt vanishing shows the folder is replaced as a whole. Progress runs from (0, size) to
// (size, size), and a success clears last_failure.
TEST_F(Import, GoodArchiveReplacesTheModelWithProgress) {
  old_model();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  const auto dir = import_archive(ARCHIVES / "good.tar.bz2", cache.path(), model_for("good.tar.bz2"),
                                  [&](std::uint64_t l, std::uint64_t t) { calls.emplace_back(l, t); });
  EXPECT_EQ(dir, cache / "testmodell");
  EXPECT_EQ(test::read_file(dir / "tokens.txt"),
            test::read_file(fs::path(WORTFANG_SPEECH_FIXTURES) / "parakeet" / "tokens.txt"));
  EXPECT_FALSE(fs::exists(dir / "alt.txt"));
  const std::uint64_t size = fs::file_size(ARCHIVES / "good.tar.bz2");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, size));
  EXPECT_EQ(calls.back(), std::make_pair(size, size));
  EXPECT_FALSE(leftovers());
  EXPECT_EQ(last_failure("testmodell"), "");
  EXPECT_TRUE(fs::exists(ARCHIVES / "good.tar.bz2"));  // the user's file stays where it was
}

TEST_F(Import, RefusedFilesLeaveNoHalfModelAndNoScratchFolder) {
  // The cut file shares the good archive's name but holds only its first half, so only the digest
  // can tell them apart.
  const std::string good = sha256_file(ARCHIVES / "good.tar.bz2");
  // A download cut short: the first half of the good archive.
  const auto cut = elsewhere / "good.tar.bz2";
  test::write_file(
      cut,
      test::read_file(ARCHIVES / "good.tar.bz2").substr(0, fs::file_size(ARCHIVES / "good.tar.bz2") / 2));
  const struct {
    std::string name;
    fs::path file;
    ArchiveModel model;
    std::string message;
  } cases[] = {
      {"wrong digest", ARCHIVES / "good.tar.bz2", model({std::string(64, 'a')}),
       "Die Datei ist nicht das Modellarchiv testmodell.tar.bz2 (Prüfsumme stimmt nicht)."},
      {"truncated file", cut, model({good}),
       "Die Datei ist nicht das Modellarchiv testmodell.tar.bz2 (Prüfsumme stimmt nicht)."},
      {"bad member", ARCHIVES / "dotdot.tar.bz2", model_for("dotdot.tar.bz2"),
       "Archiv enthält unzulässigen Pfad: testmodell/../escaped.txt"},
      {"link out", ARCHIVES / "symlink-out.tar.bz2", model_for("symlink-out.tar.bz2"),
       "Archiv enthält unzulässigen Eintrag: testmodell/link"},
      {"no folder", ARCHIVES / "no-folder.tar.bz2", model_for("no-folder.tar.bz2"),
       "Im Archiv fehlt der erwartete Ordner testmodell."},
      {"no digest known", ARCHIVES / "good.tar.bz2", model({}),
       "Für das Modell testmodell ist keine Prüfsumme bekannt, daher kann es nicht aus einer Datei "
       "eingespielt "
       "werden."},
      {"missing file", elsewhere / "fehlt.tar.bz2", model({good}),
       "Die Datei " + (elsewhere / "fehlt.tar.bz2").string() + " ist nicht vorhanden."},
      {"folder", elsewhere.path(), model({good}),
       elsewhere.path().string() + " ist ein Ordner, keine Archivdatei."},
  };
  // The old model is recreated before each case, and each refusal must also be stored as
  // last_failure.
  for (const auto& c : cases) {
    old_model();
    const auto msg = message_of<DownloadError>([&] { import_archive(c.file, cache.path(), c.model); });
    EXPECT_EQ(msg, c.message) << c.name;
    EXPECT_TRUE(old_model_kept()) << c.name;
    EXPECT_FALSE(leftovers()) << c.name;
    EXPECT_FALSE(fs::exists(cache / "escaped.txt")) << c.name;
    EXPECT_EQ(last_failure("testmodell"), c.message) << c.name;
  }
  // A damaged archive whose digest is the accepted one fails in the unpacking.
  const auto broken = message_of<DownloadError>(
      [&] { import_archive(ARCHIVES / "truncated.tar.bz2", cache.path(), model_for("truncated.tar.bz2")); });
  EXPECT_EQ(broken.rfind("Archiv ist beschädigt", 0), 0u) << broken;
  EXPECT_TRUE(old_model_kept());
  EXPECT_FALSE(leftovers());
}

// The digest reads no more than it was allowed: a file at the bound is read, one byte more is not.
TEST(Digest, ReadsNoFileLargerThanItsBound) {
  TempDir tmp;
  test::write_file(tmp / "zehn", "0123456789");
  // The third argument bounds the bytes read: 10 admits the 10-byte file, 9 refuses it before
  // reading.
  EXPECT_EQ(file_digest::sha256_file(tmp / "zehn", {}, 10), sha256_file(tmp / "zehn"));
  EXPECT_EQ(message_of<DownloadError>([&] { file_digest::sha256_file(tmp / "zehn", {}, 9); }),
            "Die Datei " + (tmp / "zehn").string() + " ist größer als 9 Byte und wird nicht gelesen.");
}

TEST_F(Import, IncompleteModelNeverReplacesTheOldOne) {
  old_model();
  auto m = model_for("good.tar.bz2");
  // Always reports vocab.bin as missing, so the unpacked model can never replace the old one.
  m.missing = [](const fs::path&) { return std::vector<std::string>{"vocab.bin"}; };
  EXPECT_EQ(message_of<DownloadError>([&] { import_archive(ARCHIVES / "good.tar.bz2", cache.path(), m); }),
            "Modell unvollständig, es fehlt: vocab.bin");
  EXPECT_TRUE(old_model_kept());
  EXPECT_FALSE(leftovers());
}

TEST_F(Import, SecondImportOfTheSameModelIsRefusedWhileOneRuns) {
  std::string second;
  bool asked = false;
  // The progress callback starts a second import of the same model while the first is still
  // running. asked limits that to the first callback.
  import_archive(
      ARCHIVES / "good.tar.bz2", cache.path(), model_for("good.tar.bz2"), [&](std::uint64_t, std::uint64_t) {
        if (asked) return;
        asked = true;
        second = message_of<DownloadError>(
            [&] { import_archive(ARCHIVES / "good.tar.bz2", cache.path(), model_for("good.tar.bz2")); });
      });
  EXPECT_EQ(
      second,
      "Das Modell wird gerade heruntergeladen oder eingespielt. Bitte warten, bis das abgeschlossen ist.");
  // The first import still completes after the second was refused.
  EXPECT_TRUE(fs::is_regular_file(cache / "testmodell" / "tokens.txt"));
  EXPECT_FALSE(leftovers());
}

TEST_F(Download, CompleteParakeetModelMakesNoRequest) {
  const auto dir = parakeet::model_dir(cache.path());
  fs::create_directories(dir);
  // Each file gets one byte and is then extended with zeros to its minimum size, enough for the
  // completeness check to accept it without a download.
  for (const auto& [name, least] : parakeet::MODEL_FILES) {
    std::ofstream(dir / std::string(name)).put('x');
    fs::resize_file(dir / std::string(name), least);
  }
  auto m = parakeet::archive();
  m.url = server.url("/files/good.tar.bz2");
  EXPECT_EQ(ensure_archive_model(cache.path(), m, {}, tls), dir);
  EXPECT_EQ(parakeet::ensure_model(cache.path()), dir);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(m.sha256.size(), 2u);  // both published digests of the archive are accepted
}

// Whether a text holds a run of hexadecimal digits as long as a quarter of a digest.
bool holds_digest(const std::string& text) {
  // A run of 16 hex digits is a quarter of a 64-character SHA-256. The run resets at any other
  // character.
  std::size_t run = 0;
  for (const char c : text) {
    run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run >= 16) return true;
  }
  return false;
}

// A file that is not the one expected is told in one short sentence; the digests, of use to a
// developer only, go to the log.
TEST(DigestMismatch, TheUserReadsOneSentenceAndTheLogHoldsTheDigests) {
  TempDir tmp;
  const auto log_file = tmp / "protokoll.log";
  // Logs at DEBUG into the temporary file. LogOff shuts logging down when the test ends, even
  // after a failed assertion.
  logging::setup_logging(log_file, "DEBUG");
  struct LogOff {
    ~LogOff() { logging::shutdown_logging(); }
  } log_off;
  HttpsServer server{ARCHIVES};
  const std::string good = sha256_file(ARCHIVES / "good.tar.bz2");
  const std::string a(64, 'a'), b(64, 'b');
  ArchiveModel two_digests;
  two_digests.id = "testmodell";
  two_digests.sha256 = {a, b};
  // Reports nothing missing, so the digest alone decides.
  two_digests.missing = [](const fs::path&) { return std::vector<std::string>{}; };
  // A file under the VAD model's name whose contents cannot match whisper::VAD_SHA256.
  test::write_file(tmp / "silero_vad.onnx", "kein Modell");
  Config whisper;
  whisper.model.engine = "whisper";
  whisper.model.cache_dir = (tmp / "cache").string();
  const struct {
    std::string name;
    std::function<void()> run;
    std::string message;
    std::string logged;
  } cases[] = {
      {"download",
       [&] {
         download(server.url("/files/good.tar.bz2"), tmp / "x.part", {a}, 0, {},
                  Options{HttpsServer::ca_file()});
       },
       "Der Download ist beschädigt (Prüfsumme stimmt nicht).", "erwartet " + a + ", erhalten " + good},
      {"archive import", [&] { import_archive(ARCHIVES / "good.tar.bz2", tmp / "cache", two_digests); },
       "Die Datei ist nicht das Modellarchiv testmodell.tar.bz2 (Prüfsumme stimmt nicht).",
       "erwartet " + a + " oder " + b + ", erhalten " + good},
      {"voice-activity model import", [&] { engines::import_model(whisper, tmp / "silero_vad.onnx"); },
       "Die Datei ist nicht das Sprachaktivitätsmodell silero_vad.onnx (Prüfsumme stimmt nicht).",
       "erwartet " + std::string(whisper::VAD_SHA256) + ", erhalten " + sha256_file(tmp / "silero_vad.onnx")},
  };
  // The log grows across cases, so the "Prüfsumme von " check passes from the first case on. Each
  // case is told apart by its own expected/received pair.
  for (const auto& c : cases) {
    const auto msg = message_of<DownloadError>(c.run);
    EXPECT_EQ(msg, c.message) << c.name;
    EXPECT_FALSE(holds_digest(msg)) << c.name << ": " << msg;
    EXPECT_NE(test::read_file(log_file).find("Prüfsumme von "), std::string::npos) << c.name;
    EXPECT_NE(test::read_file(log_file).find(c.logged), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace wortfang::model_download
