// Helpers shared by the speech tests.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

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

// A steady sound the generated models decode to their text (about 440 Hz at 16 kHz).
inline std::vector<float> tone(double seconds, int rate) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * std::sin(0.1727f * static_cast<float>(i));
  return s;
}

// The runtime's description of a transducer model folder.
inline sherpa::ModelSpec transducer_spec(const std::filesystem::path& dir, int threads) {
  sherpa::ModelSpec spec;
  spec.encoder = dir / "encoder.int8.onnx";
  spec.decoder = dir / "decoder.int8.onnx";
  spec.joiner = dir / "joiner.int8.onnx";
  spec.tokens = dir / "tokens.txt";
  spec.threads = threads;
  return spec;
}

// Restores the runtime search folders after a test changed them.
struct SearchDirsGuard {
  ~SearchDirsGuard() { sherpa::set_search_dirs({}); }
};

}  // namespace wortfang::test
