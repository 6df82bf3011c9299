/*
 * Computes SHA-256 step by step through OpenSSL's EVP interface. A failure in any step clears ok,
 * after which updates do nothing. Finishing writes the 32-byte digest and restarts the context for
 * a new hash.
 */
#include "wortfang/platform/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace wortfang::platform {
namespace {

struct ContextDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx{EVP_MD_CTX_new()};
  // False once any step fails, until start succeeds again.
  bool ok = false;

  void start() { ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1; }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->start();
}

Sha256::~Sha256() = default;

bool Sha256::ok() const {
  return state_->ok;
}

void Sha256::update(const void* data, std::size_t size) {
  if (state_->ok && size > 0) state_->ok = EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

bool Sha256::finish_bytes(unsigned char* out) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  const bool done = state_->ok && EVP_DigestFinal_ex(state_->ctx.get(), md.data(), &len) == 1 && len == 32;
  // Restarted even on failure so the object can be reused; a failed finish leaves out untouched.
  state_->start();
  if (done) std::copy_n(md.data(), 32, out);
  return done;
}

}  // namespace wortfang::platform
