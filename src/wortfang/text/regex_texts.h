// German texts for the error codes of the regular-expression library (PCRE2). Any thread.
#pragma once

#include <string>

namespace wortfang::regex_texts {

// The German text of a compile or match error code; an unknown one as
// "Fehler {code} im regulären Ausdruck".
std::string text(int code);

// The library's own English text of the code (for log lines), empty when it has none.
std::string original(int code);

}  // namespace wortfang::regex_texts
