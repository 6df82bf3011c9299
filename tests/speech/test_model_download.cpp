// Download, verification and unpacking of model archives against a loopback HTTPS server.
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "speech_test_support.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "wortfang/speech/model_download.h"
#include "wortfang/speech/transcriber_parakeet.h"

namespace wortfang::model_download {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using test::message_of;
using test::sha256_file;
using test::TempDir;

const fs::path ARCHIVES = fs::path(WORTFANG_SPEECH_FIXTURES) / "archives";

class Download : public ::testing::Test {
 protected:
  HttpsServer server{ARCHIVES};
  TempDir cache;
  Options tls{HttpsServer::ca_file()};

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
  bool leftovers() const {
    return fs::exists(cache / "testmodell.tar.bz2.part") || fs::exists(cache / "testmodell.entpacken") ||
           fs::exists(cache / "testmodell.alt");
  }
};

TEST_F(Download, GoodArchiveIsVerifiedAndUnpacked) {
  const auto digest = sha256_file(ARCHIVES / "good.tar.bz2");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  const auto dir = ensure_archive_model(
      cache.path() / "neu", model("/files/good.tar.bz2", {"0" + digest.substr(1), digest}),
      [&](std::uint64_t l, std::uint64_t t) { calls.emplace_back(l, t); }, tls);
  EXPECT_EQ(dir, cache / "neu" / "testmodell");
  EXPECT_EQ(test::read_file(dir / "tokens.txt"),
            test::read_file(fs::path(WORTFANG_SPEECH_FIXTURES) / "parakeet" / "tokens.txt"));
  // Set-uid and world-writable bits of the archive do not survive.
  EXPECT_EQ(fs::status(dir / "tokens.txt").permissions() & (fs::perms::set_uid | fs::perms::others_write),
            fs::perms::none);
  ASSERT_FALSE(calls.empty());
  const auto size = fs::file_size(ARCHIVES / "good.tar.bz2");
  EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
  EXPECT_FALSE(fs::exists(cache / "neu" / "testmodell.tar.bz2.part"));
  EXPECT_FALSE(fs::exists(cache / "neu" / "testmodell.entpacken"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "GET /files/good.tar.bz2\tWortfang/1.3.1");
}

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
  ensure_archive_model(cache.path(),
                       model("/redirect?to=" + target, {sha256_file(ARCHIVES / "good.tar.bz2")}), {}, tls);
  EXPECT_TRUE(fs::is_regular_file(cache / "testmodell" / "joiner.int8.onnx"));
}

TEST_F(Download, WrongDigestLeavesTheOldFolderAlone) {
  fs::create_directories(cache / "testmodell");
  test::write_file(cache / "testmodell" / "alt.txt", "vorher");
  const std::string wrong(64, 'a');
  const auto msg = message_of<DownloadError>(
      [&] { ensure_archive_model(cache.path(), model("/files/good.tar.bz2", {wrong}), {}, tls); });
  EXPECT_EQ(msg, "Pruefsumme stimmt nicht - der Download ist beschaedigt. Erwartet " + wrong + ", erhalten " +
                     sha256_file(ARCHIVES / "good.tar.bz2") + ".");
  EXPECT_FALSE(leftovers());
  EXPECT_EQ(test::read_file(cache / "testmodell" / "alt.txt"), "vorher");
  EXPECT_FALSE(fs::exists(cache / "testmodell" / "tokens.txt"));
}

TEST_F(Download, BadArchivesAreRefused) {
  const struct {
    const char* kind;
    std::string message;
  } cases[] = {
      {"dotdot", "Archiv enthält unzulaessigen Pfad: testmodell/../escaped.txt"},
      {"absolute", "Archiv enthält unzulaessigen Pfad: /tmp/wortfang-absolute-member.txt"},
      {"symlink-out", "Archiv enthält unzulaessigen Eintrag: testmodell/link"},
      {"hardlink-out", "Archiv enthält unzulaessigen Eintrag: testmodell/link"},
      {"device", "Archiv enthält unzulaessigen Eintrag: testmodell/null"},
      {"no-folder", "Im Archiv fehlt der erwartete Ordner testmodell."},
      // Links that each stay inside on their own but lead out once followed through the others.
      {"link-chain", "Archiv enthält unzulaessigen Eintrag: testmodell/a/t"},
      {"link-later", "Archiv enthält unzulaessigen Eintrag: testmodell/t"},
      {"link-loop", "Archiv enthält unzulaessigen Eintrag: testmodell/x"},
      {"link-through", "Archiv enthält unzulaessigen Eintrag: testmodell/d/x.txt"},
      {"link-replaced", "Archiv enthält unzulaessigen Eintrag: testmodell/l"},
      {"hardlink-to-link", "Archiv enthält unzulaessigen Eintrag: testmodell/h"},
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
  EXPECT_FALSE(fs::exists("/tmp/wortfang-absolute-member.txt"));
  const auto truncated = message_of<DownloadError>(
      [&] { ensure_archive_model(cache.path(), model("/files/truncated.tar.bz2", {}), {}, tls); });
  EXPECT_EQ(truncated.rfind("Archiv ist beschädigt", 0), 0u) << truncated;
  EXPECT_FALSE(leftovers());
}

TEST(Entpacken, RefusalComesBeforeAnyFileIsWritten) {
  for (const char* kind : {"dotdot", "absolute", "symlink-out", "device", "link-chain", "link-later",
                           "link-loop", "link-through", "link-replaced", "hardlink-to-link"}) {
    TempDir tmp;
    const auto scratch = tmp / "scratch";
    EXPECT_THROW(entpacken(ARCHIVES / (std::string(kind) + ".tar.bz2"), scratch, "testmodell"), DownloadError)
        << kind;
    EXPECT_TRUE(fs::is_empty(scratch)) << kind;
  }
}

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
  const char* paths[] = {"/status/404", "/truncate/100/good.tar.bz2", "/files/fehlt.tar.bz2"};
  for (const char* p : paths) {
    EXPECT_THROW(ensure_archive_model(cache.path(), model(p, {}), {}, tls), NetworkError) << p;
    EXPECT_FALSE(leftovers()) << p;
  }
  EXPECT_EQ(message_of<NetworkError>(
                [&] { download(server.url("/status/404"), cache / "x.part", {}, 1, {}, tls); }),
            "Download fehlgeschlagen: HTTP-Status 404 für " + server.url("/status/404"));
  EXPECT_FALSE(fs::exists(cache / "x.part"));
}

TEST_F(Download, CertificateIsAlwaysChecked) {
  // Without the test CA the server's certificate is unknown, so nothing is fetched.
  EXPECT_THROW(ensure_archive_model(cache.path(), model("/files/good.tar.bz2", {}), {}, Options{}),
               NetworkError);
  EXPECT_FALSE(fs::exists(cache / "testmodell"));
  // Plain HTTP is refused as well.
  EXPECT_THROW(download("http://127.0.0.1:" + std::to_string(server.port()) + "/files/good.tar.bz2",
                        cache / "p", {}, 1, {}, tls),
               NetworkError);
}

TEST_F(Download, CompleteParakeetModelMakesNoRequest) {
  const auto dir = parakeet::model_dir(cache.path());
  fs::create_directories(dir);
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

}  // namespace
}  // namespace wortfang::model_download
