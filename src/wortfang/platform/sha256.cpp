/*
 * Turns the binary digest into lower-case hex and offers a one-call digest of a single text.
 */
#include "wortfang/platform/sha256.h"

namespace wortfang::platform {

std::string Sha256::finish() {
  unsigned char md[32];
  if (!finish_bytes(md)) return {};
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (unsigned char b : md) {
    // The high nibble comes first, so the byte 0xA5 becomes "a5".
    s += DIGITS[b >> 4];
    s += DIGITS[b & 0xF];
  }
  return s;
}

std::string sha256_hex(std::string_view text) {
  Sha256 sha;
  sha.update(text);
  return sha.finish();
}

}  // namespace wortfang::platform
