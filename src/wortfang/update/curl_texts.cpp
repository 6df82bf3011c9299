/*
 * Gives German messages for libcurl's result codes from a fixed table and joins them with
 * libcurl's own wording. text looks a code up in TEXTS through error_texts::find_text and falls
 * back to a numbered message. reason picks libcurl's detail, either the transfer's error buffer or
 * curl_easy_strerror, and hands both texts to error_texts::with_original. Neither function keeps
 * state between calls.
 */
#include "wortfang/update/curl_texts.h"

#include <curl/curl.h>

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "wortfang/base/error_texts.h"

namespace wortfang::curl_texts {
namespace {

// Each entry pairs a CURLcode, stored as int so the int codes callers pass match directly, with
// its German text; a code not listed, CURLE_OK included, gets the fallback in text().
constexpr std::pair<int, std::string_view> TEXTS[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "Protokoll nicht unterstützt (nur HTTPS)"},
    {CURLE_FAILED_INIT, "Übertragung ließ sich nicht vorbereiten"},
    {CURLE_URL_MALFORMAT, "Adresse ist fehlerhaft"},
    {CURLE_NOT_BUILT_IN, "Funktion fehlt in dieser Fassung der Übertragungsbibliothek"},
    {CURLE_COULDNT_RESOLVE_PROXY, "Name des Proxys nicht auflösbar"},
    {CURLE_COULDNT_RESOLVE_HOST, "Name des Servers nicht auflösbar"},
    {CURLE_COULDNT_CONNECT, "keine Verbindung zum Server"},
    {CURLE_WEIRD_SERVER_REPLY, "unverständliche Antwort des Servers"},
    {CURLE_REMOTE_ACCESS_DENIED, "Zugriff vom Server verweigert"},
    {CURLE_HTTP2, "Fehler im HTTP/2-Protokoll"},
    {CURLE_PARTIAL_FILE, "Übertragung unvollständig"},
    {CURLE_HTTP_RETURNED_ERROR, "Server meldet einen Fehler (HTTP-Status)"},
    {CURLE_WRITE_ERROR, "Empfangene Daten ließen sich nicht speichern"},
    {CURLE_READ_ERROR, "Daten ließen sich nicht lesen"},
    {CURLE_OUT_OF_MEMORY, "nicht genug Arbeitsspeicher"},
    {CURLE_OPERATION_TIMEDOUT, "Zeitüberschreitung - der Server antwortet nicht"},
    {CURLE_RANGE_ERROR, "Server kann den Download nicht fortsetzen"},
    {CURLE_SSL_CONNECT_ERROR, "sichere Verbindung (TLS) ließ sich nicht aufbauen"},
    {CURLE_BAD_DOWNLOAD_RESUME, "Download ließ sich nicht fortsetzen"},
    {CURLE_FUNCTION_NOT_FOUND, "Funktion nicht gefunden"},
    {CURLE_ABORTED_BY_CALLBACK, "Übertragung abgebrochen"},
    {CURLE_BAD_FUNCTION_ARGUMENT, "ungültiges Argument"},
    {CURLE_INTERFACE_FAILED, "Netzwerkschnittstelle nicht nutzbar"},
    {CURLE_TOO_MANY_REDIRECTS, "zu viele Weiterleitungen"},
    {CURLE_UNKNOWN_OPTION, "unbekannte Einstellung der Übertragung"},
    {CURLE_GOT_NOTHING, "Server hat nichts gesendet"},
    {CURLE_SSL_ENGINE_NOTFOUND, "TLS-Modul nicht gefunden"},
    {CURLE_SSL_ENGINE_SETFAILED, "TLS-Modul nicht nutzbar"},
    {CURLE_SEND_ERROR, "Senden fehlgeschlagen - Verbindung unterbrochen"},
    {CURLE_RECV_ERROR, "Empfangen fehlgeschlagen - Verbindung unterbrochen"},
    {CURLE_SSL_CERTPROBLEM, "eigenes Zertifikat fehlerhaft"},
    {CURLE_SSL_CIPHER, "Verschlüsselungsverfahren nicht nutzbar"},
    {CURLE_PEER_FAILED_VERIFICATION, "Zertifikat des Servers ließ sich nicht prüfen"},
    {CURLE_BAD_CONTENT_ENCODING, "unbekannte Kodierung der Antwort"},
    {CURLE_FILESIZE_EXCEEDED, "Datei größer als erlaubt"},
    {CURLE_USE_SSL_FAILED, "sichere Verbindung (TLS) nicht möglich"},
    {CURLE_SEND_FAIL_REWIND, "Senden ließ sich nicht wiederholen"},
    {CURLE_SSL_ENGINE_INITFAILED, "TLS-Modul ließ sich nicht starten"},
    {CURLE_LOGIN_DENIED, "Anmeldung abgelehnt"},
    {CURLE_REMOTE_FILE_NOT_FOUND, "Datei auf dem Server nicht gefunden"},
    {CURLE_SSL_SHUTDOWN_FAILED, "sichere Verbindung ließ sich nicht sauber beenden"},
    {CURLE_AGAIN, "Server noch nicht bereit"},
    {CURLE_SSL_CRL_BADFILE, "Sperrliste der Zertifikate nicht lesbar"},
    {CURLE_SSL_ISSUER_ERROR, "Aussteller des Zertifikats stimmt nicht"},
    {CURLE_SSL_CACERT_BADFILE, "Datei der Stammzertifikate nicht lesbar"},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "Schlüssel des Servers stimmt nicht mit dem erwarteten überein"},
    {CURLE_SSL_INVALIDCERTSTATUS, "Zertifikatsstatus ungültig"},
    {CURLE_HTTP2_STREAM, "Fehler in einem HTTP/2-Datenstrom"},
    {CURLE_RECURSIVE_API_CALL, "unzulässiger Aufruf während der Übertragung"},
    {CURLE_PROXY, "Fehler beim Proxy"},
    {CURLE_SSL_CLIENTCERT, "Server verlangt ein Client-Zertifikat"},
    {CURLE_UNRECOVERABLE_POLL, "Warten auf das Netz fehlgeschlagen"},
};

}  // namespace

std::string text(int code) {
  // Example: an unlisted code 9999 gives "Übertragungsfehler 9999".
  return error_texts::find_text(TEXTS, code).value_or(fmt::format("Übertragungsfehler {}", code));
}

std::string reason(int code, const char* error_buffer) {
  // The error buffer, which libcurl fills during a transfer, usually says more than the generic
  // text of the code, so it wins when it is non-null and not empty; otherwise curl_easy_strerror
  // supplies the code's text. The cast is needed because callers pass the code as int.
  const char* original =
      error_buffer && *error_buffer ? error_buffer : curl_easy_strerror(static_cast<CURLcode>(code));
  // A null text is passed on as an empty string so with_original never receives a null pointer.
  return error_texts::with_original(text(code), original ? original : "");
}

}  // namespace wortfang::curl_texts
