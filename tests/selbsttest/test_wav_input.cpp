// Reading WAV files for the diagnostic program's transcription: what decodes and what is refused.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wav_input.h"

namespace wortfang::selbsttest {
namespace {

// Writes v little-endian into exactly `bytes` bytes, lowest byte first, and drops any higher bits.
// For example, le(16, 2) gives 0x10 0x00 and le(0x1FFFF, 2) gives 0xFF 0xFF. The fmt and chunk
// headers below are built from these fields.
std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Builds one RIFF chunk: four-byte id, 32-bit length, the body, and one zero pad byte when the
// body length is odd. A negative size_field writes the real body length. Any other value is
// written unchanged, so a test can claim more bytes than follow: 1000 for an 8-byte body. The pad
// depends on the real body only, never on the claimed size.
std::string chunk(const std::string& id, const std::string& body, std::int64_t size_field = -1) {
  const auto size = size_field < 0 ? body.size() : static_cast<std::uint64_t>(size_field);
  return id + le(size, 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// The RIFF size field counts "WAVE" plus all chunks. For a 24-byte fmt chunk and a data chunk
// holding 8 bytes (16 with its header), the field is 4 + 40 = 44.
std::string riff(const std::string& chunks) {
  return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// The defaults describe 16 kHz mono 16-bit PCM. Tests override single fields with designated
// initialisers, so each file differs from a decodable one in one respect only.
struct Fmt {
  unsigned tag = 1, channels = 1, rate = 16000, bits = 16;
  int block_align = -1;  // -1: channels × bytes per sample
};

// Byte rate is written as rate × align, and align defaults to channels × (bits / 8) with integer
// division. For bits 12 that is 1, and for bits 0 it is 0. The block_align case therefore only
// disagrees with the bit depth when it is set explicitly.
std::string fmt_body(const Fmt& f) {
  const unsigned align = f.block_align < 0 ? f.channels * (f.bits / 8) : static_cast<unsigned>(f.block_align);
  return le(f.tag, 2) + le(f.channels, 2) + le(f.rate, 4) + le(f.rate * align, 4) + le(align, 2) +
         le(f.bits, 2);
}

// The fmt chunk always comes first. data_size is passed through so a header can announce more data
// than the file holds.
std::string wav(const Fmt& f, const std::string& data, std::int64_t data_size = -1) {
  return riff(chunk("fmt ", fmt_body(f)) + chunk("data", data, data_size));
}

// Returns the WavError text, or a marker with the sample count when the bytes decode. A case that
// wrongly decodes then fails as a differing string and the remaining cases still run. Exceptions
// other than WavError leave the test.
std::string refusal(const std::string& bytes) {
  try {
    const auto a = read_wav(bytes);
    return "<gelesen: " + std::to_string(a.samples.size()) + " Werte>";
  } catch (const WavError& e) {
    return e.what();
  }
}

// Four frames that are valid for the default format, so a case built on it fails only on the
// header field it changed.
const std::string SILENCE16(8, '\0');  // four 16-bit samples

TEST(WavInput, ImplausibleFilesAreRefusedWithAReason) {
  const std::string formats = "nur PCM mit 8, 16, 24 oder 32 Bit und Gleitkomma mit 32 Bit.";
  const std::string rates = " Hz ist nicht plausibel (8000 bis 384000 Hz).";
  // Bound cases, traced: at 8000 Hz and 8 bits one frame is one byte, so 8000 × 10800 = 86 400 000
  // bytes is exactly three hours and one byte more is refused from the header. At 384000 Hz the
  // frame limit 2^29 = 536 870 912 is reached after about 1398 s, long before three hours, so the
  // sample-count message appears there instead. In "truncated after odd chunk", the padded LIST
  // chunk is 12 bytes. Cutting it to 11 lets "d" fill the pad position and leaves only "a" of the
  // next header.
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"bits 0", wav({.bits = 0}, SILENCE16), "0 Bit je Abtastwert werden nicht gelesen, " + formats},
      {"bits 7", wav({.bits = 7}, SILENCE16), "7 Bit je Abtastwert werden nicht gelesen, " + formats},
      {"bits 12", wav({.bits = 12}, SILENCE16), "12 Bit je Abtastwert werden nicht gelesen, " + formats},
      {"bits 33", wav({.bits = 33}, SILENCE16), "33 Bit je Abtastwert werden nicht gelesen, " + formats},
      {"bits 65", wav({.bits = 65}, SILENCE16), "65 Bit je Abtastwert werden nicht gelesen, " + formats},
      {"bits 72", wav({.bits = 72}, std::string(9, '\0')),
       "72 Bit je Abtastwert werden nicht gelesen, " + formats},
      {"bits 128", wav({.bits = 128}, std::string(16, '\0')),
       "128 Bit je Abtastwert werden nicht gelesen, " + formats},
      {"float 64", wav({.tag = 3, .bits = 64}, SILENCE16),
       "64 Bit je Abtastwert werden nicht gelesen, " + formats},
      {"rate 0", wav({.rate = 0}, SILENCE16), "Eine Abtastrate von 0" + rates},
      {"rate 1", wav({.rate = 1}, SILENCE16), "Eine Abtastrate von 1" + rates},
      {"rate 7999", wav({.rate = 7999}, SILENCE16), "Eine Abtastrate von 7999" + rates},
      {"rate 384001", wav({.rate = 384001}, SILENCE16), "Eine Abtastrate von 384001" + rates},
      {"rate 2^32-1", wav({.rate = 0xFFFFFFFFu}, SILENCE16), "Eine Abtastrate von 4294967295" + rates},
      {"channels 0", wav({.channels = 0}, SILENCE16), "0 Kanäle sind nicht plausibel (1 bis 64)."},
      {"channels 65", wav({.channels = 65}, std::string(130, '\0')),
       "65 Kanäle sind nicht plausibel (1 bis 64)."},
      {"format", wav({.tag = 2}, SILENCE16),
       "Das Datenformat 2 wird nicht gelesen, nur PCM und 32-Bit-Gleitkomma."},
      {"block align", wav({.block_align = 3}, SILENCE16),
       "Die Blockgröße 3 passt nicht zu 1 Kanälen mit 16 Bit (erwartet 2)."},
      {"data beyond the file", wav({}, SILENCE16, 1000),
       "Der Block 'data' gibt 1000 Byte an, die Datei hat dahinter nur noch 8."},
      {"chunk beyond the file", riff(chunk("LIST", "abcd", 0xFFFFFFFF)),
       "Der Block 'LIST' gibt 4294967295 Byte an, die Datei hat dahinter nur noch 4."},
      // A block name is four bytes of the file: shown escaped, never sent to the terminal as it is.
      {"control characters in a block name", riff(chunk("\x1b[2J", "abcd", 100)),
       "Der Block '\\x1b[2J' gibt 100 Byte an, die Datei hat dahinter nur noch 4."},
      {"malformed bytes in a block name",
       riff(chunk("\xff\xfe\x07"
                  "d",
                  "abcd", 100)),
       "Der Block '\\xff\\xfe\\x07d' gibt 100 Byte an, die Datei hat dahinter nur noch 4."},
      {"odd data size", wav({}, std::string(7, '\0')),
       "Die Audiodaten (7 Byte) enden mitten in einem Abtastwert (je 2 Byte)."},
      {"truncated header", riff("fmt " + le(16, 2)),
       "Der Kopf der WAV-Datei bricht mitten in einem Block ab."},
      {"truncated after odd chunk", riff(chunk("LIST", "abc").substr(0, 11) + "da"),
       "Der Kopf der WAV-Datei bricht mitten in einem Block ab."},
      {"short fmt", riff(chunk("fmt ", fmt_body({}).substr(0, 14)) + chunk("data", SILENCE16)),
       "Der fmt-Block ist mit 14 Byte zu kurz (mindestens 16)."},
      {"data first", riff(chunk("data", SILENCE16) + chunk("fmt ", fmt_body({}))),
       "Der data-Block steht vor dem fmt-Block."},
      {"no data", riff(chunk("fmt ", fmt_body({}))), "Die Datei enthält keinen data-Block."},
      {"no fmt", riff(chunk("LIST", "abcd")), "Die Datei enthält keinen fmt-Block."},
      {"no riff", "RIFF" + le(4, 4) + "WAVX", "Die Datei beginnt nicht mit einem RIFF/WAVE-Kopf."},
      {"too short", "RIF", "Die Datei beginnt nicht mit einem RIFF/WAVE-Kopf."},
      // Lengths past the bounds are refused from the header alone; at the bound the header passes
      // and only the missing data is reported.
      {"one frame over three hours", wav({.rate = 8000, .bits = 8}, "", 8000ll * 10800 + 1),
       "Die Aufnahme ist mit 10800 s länger als die höchstens 10800 s, die hier erkannt werden."},
      {"three hours", wav({.rate = 8000, .bits = 8}, "", 8000ll * 10800),
       "Der Block 'data' gibt 86400000 Byte an, die Datei hat dahinter nur noch 0."},
      {"one frame too many", wav({.rate = 384000, .bits = 8}, "", (1ll << 29) + 1),
       "Die Aufnahme hat mit 536870913 Abtastwerten mehr als die höchstens 536870912, die hier gelesen "
       "werden."},
      {"frames at the bound", wav({.rate = 384000, .bits = 8}, "", 1ll << 29),
       "Der Block 'data' gibt 536870912 Byte an, die Datei hat dahinter nur noch 0."},
  };
  // The label streamed after the check names the failing row, since all rows share one assertion.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.message) << c.what;
}

TEST(WavInput, PlausibleFilesDecode) {
  // Encoded as a float sample, NaN is expected to come back as 0.0f (third value of the float
  // case).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Takes the raw IEEE-754 bit pattern through memcpy and writes it little-endian, the way a float
  // WAV stores it.
  auto f32 = [](float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return le(u, 4);
  };
  // Expected samples are compared exactly. Every value is chosen to be exact in float, e.g. 0x8000
  // → −1, 0x7FFF → 32767/32768, and for 8-bit 0x80 → 0 and 0xC0 → 0.5.
  const struct {
    const char* what;
    std::string bytes;
    double rate;
    std::vector<float> samples;
  } cases[] = {
      {"16 bit",
       wav({}, le(0, 2) + le(16384, 2) + le(0x8000, 2) + le(0x7FFF, 2)),
       16000,
       {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}},
      {"float 32",
       wav({.tag = 3, .bits = 32}, f32(0.25f) + f32(-1.0f) + f32(nan)),
       16000,
       {0.25f, -1.0f, 0.0f}},
      {"extensible float",
       riff(chunk("fmt ",
                  [&] {
                    // Tag 0xFFFE with an extension: size 22, 32 valid bits, channel mask 4. It
                    // ends with a 16-byte sub-format that starts with code 3 and is filled with 14
                    // zero bytes. The expected 0.5 requires the reader to take the sample format
                    // from this sub-format rather than from the tag.
                    auto b = fmt_body({.tag = 0xFFFE, .bits = 32});
                    return b + le(22, 2) + le(32, 2) + le(4, 4) + le(3, 2) + std::string(14, '\0');
                  }()) +
            chunk("data", f32(0.5f))),
       16000,
       {0.5f}},
      {"8 bit, odd length",
       wav({.rate = 8000, .bits = 8}, std::string("\x80\xC0\x00", 3)),
       8000,
       {0.0f, 0.5f, -1.0f}},
      {"24 bit", wav({.rate = 384000, .bits = 24}, le(0x800000, 3) + le(0x400000, 3)), 384000, {-1.0f, 0.5f}},
      {"32 bit", wav({.bits = 32}, le(0x80000000u, 4) + le(0x40000000, 4)), 16000, {-1.0f, 0.5f}},
      {"64 channels mixed",
       wav({.channels = 64},
           [] {
             // The whole file is one frame of 64 channels. The expected −0.25 is that frame's
             // mean: (32 × 0.5 + 32 × −1) / 64.
             std::string s;
             for (int c = 0; c < 64; ++c) s += le(c % 2 ? 0x8000 : 0x4000, 2);  // 0.5 and -1 alternating
             return s;
           }()),
       16000,
       {-0.25f}},
      {"odd chunk before data",
       riff(chunk("fmt ", fmt_body({})) + chunk("LIST", "abc") + chunk("data", le(16384, 2))),
       16000,
       {0.5f}},
      {"no samples", wav({}, ""), 16000, {}},
  };
  // A WavError becomes a failure that names the case, instead of ending the loop before the
  // remaining cases.
  for (const auto& c : cases) {
    try {
      const auto a = read_wav(c.bytes);
      // Sample rates are compared as exact doubles. The 384000 Hz case shows the upper bound
      // itself is accepted.
      EXPECT_EQ(a.samplerate, c.rate) << c.what;
      EXPECT_EQ(a.samples, c.samples) << c.what;
    } catch (const WavError& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace wortfang::selbsttest
