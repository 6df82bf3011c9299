// Helpers shared by the speech tests.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "wortfang/platform/sha256.h"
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
  return platform::sha256_hex(read_file(p));
}

// Restores the runtime search folders after a test changed them.
struct SearchDirsGuard {
  ~SearchDirsGuard() { sherpa::set_search_dirs({}); }
};

}  // namespace wortfang::test
