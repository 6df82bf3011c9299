/*
 * Wraps a dlopen handle that is loaded on construction and closed on destruction, with symbols
 * looked up by name and any load error text kept.
 */
#include "wortfang/platform/library.h"

#include <dlfcn.h>

namespace wortfang::platform {

SharedLibrary::SharedLibrary(const std::filesystem::path& file)
    : handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) {
    const char* why = ::dlerror();
    if (why) error_ = why;
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
  // After a failed load, every name yields null.
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace wortfang::platform
