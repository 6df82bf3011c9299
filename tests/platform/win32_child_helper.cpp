// A child for the process tests on Windows. Usage:
//   win32_child_helper print TEXT...      writes the texts (one per line) and exits 0
//   win32_child_helper exit N             exits with N
//   win32_child_helper flood BYTES        writes BYTES times 'x'
//   win32_child_helper sleep PIDFILE      writes its process id to PIDFILE, then sleeps 60 s
//   win32_child_helper spawn PIDFILE      starts "sleep PIDFILE" as its own child, then sleeps 60 s
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "print") {
    // The arguments as the parent gave them (UTF-16), written as UTF-8.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 2; i < count; ++i) {
      char utf8[4096];
      const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8, sizeof utf8, nullptr, nullptr);
      std::printf("%s\n", n > 0 ? utf8 : "?");
    }
    std::fflush(stdout);
    std::fprintf(stderr, "stderr\n");
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "flood" && argc > 2) {
    const std::string chunk(1000, 'x');
    for (long left = std::atol(argv[2]); left > 0; left -= 1000)
      std::fwrite(chunk.data(), 1, left < 1000 ? left : 1000, stdout);
    return 0;
  }
  if (mode == "sleep" && argc > 2) {
    if (FILE* f = std::fopen(argv[2], "w")) {
      std::fprintf(f, "%lu", GetCurrentProcessId());
      std::fclose(f);
    }
    Sleep(60000);
    return 0;
  }
  if (mode == "spawn" && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" sleep \"";
    for (const char* c = argv[2]; *c; ++c) command += static_cast<wchar_t>(*c);  // an ASCII path
    command += L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return 3;
    Sleep(60000);
    return 0;
  }
  return 2;
}
