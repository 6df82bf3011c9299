// The transfer library's result codes in German, with its own words kept after them.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "wortfang/update/curl_texts.h"

namespace wortfang {
namespace {

// Known codes map to fixed German phrases; anything without a phrase, including CURLE_OK and the
// made-up 999, falls back to "Übertragungsfehler" followed by the bare number.
TEST(CurlTexts, CodesInGerman) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "Name des Servers nicht auflösbar"},
      {CURLE_COULDNT_CONNECT, "keine Verbindung zum Server"},
      {CURLE_OPERATION_TIMEDOUT, "Zeitüberschreitung - der Server antwortet nicht"},
      {CURLE_PEER_FAILED_VERIFICATION, "Zertifikat des Servers ließ sich nicht prüfen"},
      {CURLE_SSL_CONNECT_ERROR, "sichere Verbindung (TLS) ließ sich nicht aufbauen"},
      {CURLE_RECV_ERROR, "Empfangen fehlgeschlagen - Verbindung unterbrochen"},
      {CURLE_TOO_MANY_REDIRECTS, "zu viele Weiterleitungen"},
      {CURLE_UNRECOVERABLE_POLL, "Warten auf das Netz fehlgeschlagen"},
      {CURLE_OK, "Übertragungsfehler 0"},
      {999, "Übertragungsfehler 999"},
  };
  // Streaming c.code names the failing entry, since the case table has no labels of its own.
  for (const auto& c : cases) EXPECT_EQ(curl_texts::text(c.code), c.text) << c.code;
}

// reason() appends the library's own words in parentheses after the German phrase; with no error
// buffer given they come from curl_easy_strerror.
TEST(CurlTexts, ReasonPrefersTheErrorBuffer) {
  EXPECT_EQ(curl_texts::reason(CURLE_OPERATION_TIMEDOUT),
            std::string("Zeitüberschreitung - der Server antwortet nicht (") +
                curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) + ")");
  // A filled error buffer replaces the generic library text, because it carries details such as
  // host and port.
  EXPECT_EQ(curl_texts::reason(CURLE_COULDNT_CONNECT, "Failed to connect to example.org port 443"),
            "keine Verbindung zum Server (Failed to connect to example.org port 443)");
  // An empty buffer counts as none given, so the generic library text appears again rather than
  // empty parentheses.
  EXPECT_EQ(curl_texts::reason(CURLE_COULDNT_CONNECT, ""),
            std::string("keine Verbindung zum Server (") + curl_easy_strerror(CURLE_COULDNT_CONNECT) + ")");
}

}  // namespace
}  // namespace wortfang
