// German texts for the error codes of the system and of the JSON library, for messages a user reads
// and for log lines, which keep the library's own text after the German one. Any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace wortfang::error_texts {

// A library's codes with their German texts; a code may stand more than once, the first counts.
using CodeTexts = std::span<const std::pair<int, std::string_view>>;
std::optional<std::string> find_text(CodeTexts table, int code);

// The German text of a system error number (errno); an unknown one as "Systemfehler {code}".
std::string errno_text(int code);

// The German text of an error of the JSON library, from its exception id (101 = syntax error,
// 302 = wrong type …) and its message, from which the line and column of a syntax error are taken;
// an unknown id as "JSON-Fehler {id}".
std::string json_text(int id, std::string_view what);

// "{german} ({original})": the German text with the library's own after it, as log lines keep it.
// Without an original, or with one the German text already holds, the German text alone.
std::string with_original(std::string_view german, std::string_view original);

}  // namespace wortfang::error_texts

namespace wortfang::logging {

// Beside german_reason (logging_setup.h): the German reason with the system's own text after it,
// for log lines, and both for an errno value.
std::string logged_reason(const std::error_code& ec);
std::string german_reason(int err);
std::string logged_reason(int err);

}  // namespace wortfang::logging
