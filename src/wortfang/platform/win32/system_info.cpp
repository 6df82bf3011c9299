#include "wortfang/platform/system_info.h"

#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>

#include <cpuid.h>

#include <cstring>
#include <vector>

#include "wortfang/base/text_helpers.h"
#include "wortfang/platform/win32/win32_text.h"

namespace wortfang::platform {
namespace {

using win32::narrow;

// A text value under HKEY_LOCAL_MACHINE, empty when it is not there.
std::string machine_text(const wchar_t* key, const wchar_t* value) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return {};
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, data.data(), &bytes) !=
      ERROR_SUCCESS)
    return {};
  return narrow(data.data());
}

// The processor's own brand text (CPUID leaves 0x80000002..4).
std::string cpuid_brand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a < 0x80000004) return {};
  char brand[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned r[4] = {};
    __get_cpuid(0x80000002 + leaf, &r[0], &r[1], &r[2], &r[3]);
    std::memcpy(brand + leaf * 16, r, 16);
  }
  return brand;
}

}  // namespace

MemoryFigures memory() {
  MEMORYSTATUSEX st{};
  st.dwLength = sizeof st;
  if (!GlobalMemoryStatusEx(&st)) return {};
  return {st.ullTotalPhys, st.ullAvailPhys};
}

ProcessMemory process_memory() {
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c))
    return {};
  // The commit charge of the process; older systems (and wine) leave PrivateUsage at 0 and give the
  // same figure as PagefileUsage.
  return {c.PrivateUsage ? c.PrivateUsage : c.PagefileUsage, c.PeakWorkingSetSize};
}

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  if (folder.empty() || !GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
    return std::nullopt;
  return available.QuadPart;
}

int logical_processors() {
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return static_cast<int>(n);
}

std::string processor_name() {
  std::string name =
      machine_text(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString");
  if (name.empty()) name = cpuid_brand();
  return ascii::collapse(name, ascii::BLANKS_AND_LINE_BREAKS);
}

std::string display_adapter_name() {
  // The adapter that carries the primary desktop first, else the first one the system lists.
  std::string first;
  DISPLAY_DEVICEW dd{};
  dd.cb = sizeof dd;
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &dd, 0); ++i, dd = {}, dd.cb = sizeof dd) {
    if (dd.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    const std::string name = ascii::collapse(narrow(dd.DeviceString), ascii::BLANKS_AND_LINE_BREAKS);
    if (name.empty()) continue;
    if (dd.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) return name;
    if (first.empty()) first = name;
  }
  return first;
}

std::string cuda_compute_capability() {
  return detail::cuda_capability_through("nvcuda.dll");
}

}  // namespace wortfang::platform
