// German texts for SQLite's result codes. Any thread (a connection's message is read by the thread
// that just used it).
#pragma once

#include <string>

struct sqlite3;

namespace wortfang::sqlite_texts {

// The German text of a result code, primary or extended (SQLITE_IOERR_WRITE reads as SQLITE_IOERR
// unless it has a text of its own); an unknown code as "Datenbankfehler {code}".
std::string text(int code);

// Why the last call on `db` failed: the German text with SQLite's own message after it.
std::string reason(sqlite3* db);

}  // namespace wortfang::sqlite_texts
