/*
 * Computes SHA-256 through the Windows CNG provider: the constructor opens the algorithm once, and
 * State keeps that handle beside the current hash object. update feeds the data in chunks, and
 * finish_bytes writes the digest and then starts a fresh hash, so one object can hash several
 * inputs in turn. A failed call clears ok, and update then does nothing until the next start
 * succeeds.
 */
#include "wortfang/platform/sha256.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

namespace wortfang::platform {
namespace {

// NTSTATUS values with the high bit set are errors; success and informational codes are
// non-negative.
bool succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;

  void start() {
    if (hash) BCryptDestroyHash(hash);
    hash = nullptr;
    // The hash object lives in memory the provider allocates itself (cbHashObject 0, Windows 7+).
    ok = algorithm && succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  }
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // Nulled on failure, so start() sees no provider and leaves ok false, and ~State closes nothing.
  if (!succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    state_->algorithm = nullptr;
  state_->start();
}

Sha256::~Sha256() = default;

bool Sha256::ok() const {
  return state_->ok;
}

void Sha256::update(const void* data, std::size_t size) {
  // BCryptHashData takes at most 4 GiB - 1 per call.
  auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
  while (state_->ok && size > 0) {
    // On a 64-bit size_t, 5 GiB goes in as 4 GiB - 1 and then the remaining 1 GiB + 1.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
    state_->ok = succeeded(BCryptHashData(state_->hash, p, n, 0));
    p += n;
    size -= n;
  }
}

// out needs room for 32 bytes; the hash restarts even after a failure, so the next use begins
// clean.
bool Sha256::finish_bytes(unsigned char* out) {
  const bool done = state_->ok && succeeded(BCryptFinishHash(state_->hash, out, 32, 0));
  state_->start();
  return done;
}

}  // namespace wortfang::platform
