// Helpers shared by the speech tests.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/test_support.h"
#include "wortfang/speech/sherpa.h"

namespace wortfang::test {

// The message of the E thrown by fn, or "<nothing thrown>".
template <class E>
std::string message_of(auto&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

inline std::string sha256_file(const std::filesystem::path& p) {
  const std::string body = read_file(p);
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  EVP_Digest(body.data(), body.size(), md.data(), &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// Restores the runtime search folders after a test changed them.
struct SearchDirsGuard {
  ~SearchDirsGuard() { sherpa::set_search_dirs({}); }
};

}  // namespace wortfang::test
