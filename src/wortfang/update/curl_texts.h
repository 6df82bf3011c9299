// German texts for the result codes of the transfer library (libcurl). Any thread.
#pragma once

#include <string>

namespace wortfang::curl_texts {

// The German text of a CURLcode; an unknown one as "Übertragungsfehler {code}".
std::string text(int code);

// The German text with the library's own after it: its error buffer when that holds anything,
// else its text of the code.
std::string reason(int code, const char* error_buffer = nullptr);

}  // namespace wortfang::curl_texts
