// The streamed SHA-256 digest against the published test vectors, whole and in uneven pieces.
#include "wortfang/platform/sha256.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wortfang::platform {
namespace {

struct Vector {
  std::string name;
  std::string input;
  std::string digest;
};

const std::vector<Vector>& vectors() {
  static const std::vector<Vector> v{
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million_a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return v;
}

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, WholeText) {
  EXPECT_EQ(sha256_hex(GetParam().input), GetParam().digest);
}

// Piece lengths that never line up with the 64-byte block, including empty pieces.
TEST_P(Sha256Vectors, UnevenPieces) {
  const auto& in = GetParam().input;
  Sha256 sha;
  ASSERT_TRUE(sha.ok());
  const std::size_t steps[] = {0, 1, 63, 65, 4093, 7, 0, 131071};
  std::size_t at = 0;
  for (std::size_t i = 0; at < in.size(); ++i) {
    const std::size_t n = std::min(steps[i % std::size(steps)], in.size() - at);
    sha.update(in.data() + at, n);
    at += n;
  }
  EXPECT_EQ(sha.finish(), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(Published, Sha256Vectors, ::testing::ValuesIn(vectors()),
                         [](const auto& info) { return info.param.name; });

TEST(Sha256, StartsOverAfterFinishing) {
  Sha256 sha;
  sha.update("ab");
  const auto first = sha.finish();
  sha.update("abc");
  EXPECT_EQ(sha.finish(), vectors()[1].digest);
  EXPECT_NE(first, vectors()[1].digest);
  EXPECT_EQ(sha.finish(), vectors()[0].digest);
}

// More than a megabyte of varied bytes: the pieces give the same digest as the whole, and one
// changed byte anywhere changes it.
TEST(Sha256, LargeStreamMatchesWholeAndSeesOneChangedByte) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  const auto whole = sha256_hex(data);
  ASSERT_EQ(whole.size(), 64u);
  Sha256 sha;
  for (std::size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 + 1) {
    n = std::min(n, data.size() - at);
    sha.update(data.data() + at, n);
  }
  EXPECT_EQ(sha.finish(), whole);
  for (std::size_t where : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
    std::string changed = data;
    changed[where] ^= 1;
    EXPECT_NE(sha256_hex(changed), whole) << where;
  }
}

}  // namespace
}  // namespace wortfang::platform
