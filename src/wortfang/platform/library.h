// Loading a shared library at run time and finding its functions. Any thread; one object is used
// by one thread at a time. An unsupported platform loads nothing and answers with a reason.
#pragma once

#include <filesystem>
#include <string>

namespace wortfang::platform {

class SharedLibrary {
 public:
  // Loads `file` (a bare name is searched as the system searches libraries), binding every
  // symbol at once and keeping them to this library.
  explicit SharedLibrary(const std::filesystem::path& file);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Why loading failed, in the system's words; empty when it did not fail or gave no reason.
  const std::string& error() const { return error_; }
  // The address of the function or variable `name`; nullptr when not loaded or not there.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace wortfang::platform
