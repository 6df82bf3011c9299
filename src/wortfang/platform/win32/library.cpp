#include "wortfang/platform/library.h"

#include "wortfang/platform/win32/win32_text.h"

namespace wortfang::platform {

// A library named by a path is loaded from exactly there, and what it needs is looked up beside it
// and in System32 only: neither the current folder nor PATH can slip another DLL in. A bare name
// is looked up in System32 alone.
SharedLibrary::SharedLibrary(const std::filesystem::path& file) {
  std::error_code ec;
  const bool bare = !file.has_parent_path();
  const std::filesystem::path full = bare ? file : std::filesystem::absolute(file, ec).make_preferred();
  const DWORD search =
      bare ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  // No error box of the system for a missing dependency: the caller explains it.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  handle_ = LoadLibraryExW((ec ? file : full).wstring().c_str(), nullptr, search);
  const DWORD err = GetLastError();
  SetErrorMode(old_mode);
  if (!handle_) error_ = win32::error_text(err);
}

SharedLibrary::~SharedLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

}  // namespace wortfang::platform
