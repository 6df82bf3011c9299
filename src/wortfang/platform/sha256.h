// SHA-256 digests, fed in pieces of any size. Any thread; one object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace wortfang::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the system could not set up the digest; update and finish then do nothing.
  bool ok() const;
  void update(const void* data, std::size_t size);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // The digest of everything fed so far in lower-case hex (64 characters), empty when not ok().
  // The object starts over afterwards.
  std::string finish();

 private:
  // The 32 bytes of the digest; false when not ok(). Starts over in any case.
  bool finish_bytes(unsigned char* out);

  struct State;
  std::unique_ptr<State> state_;
};

// The digest of one piece of text in lower-case hex, empty when the system cannot compute it.
std::string sha256_hex(std::string_view text);

}  // namespace wortfang::platform
