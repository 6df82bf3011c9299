// A loopback HTTPS server for tests, with a throw-away CA made at first use. Any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wortfang::test {

// Serves the files of `root` on 127.0.0.1 over HTTPS (see tests/support/https_server.py for the paths:
// /files/<rel>, /nolength/<rel>, /truncate/<n>/<rel>, /slow/<rate>/<rel>, /big/<n>, /bignolength/<n>,
// /redirect?to=<url>, /status/<code>, /hang). Its certificate is for "localhost" and 127.0.0.1 and is
// signed by a test CA that only the tests hand to the code under test (ca_file()).
class HttpsServer {
 public:
  explicit HttpsServer(std::filesystem::path root);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  // PEM file of the test CA.
  static std::filesystem::path ca_file();
  // Requests received so far, one "METHOD PATH\tUser-Agent" per entry.
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path work_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace wortfang::test
