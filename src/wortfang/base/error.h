// Base of the program's own error kinds. Any thread.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace wortfang {

// Every error kind carries a German message meant for the user and the place it was raised,
// which the log writes on the lines after the record.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

#define WORTFANG_ERROR_KIND(Name)                                                                  \
  class Name : public ::wortfang::Error {                                                          \
   public:                                                                                         \
    explicit Name(const std::string& message, std::source_location where = std::source_location::current()) \
        : ::wortfang::Error(message, where) {}                                                     \
  }

}  // namespace wortfang
