/*
 * Probes the processor through CPUID and XGETBV for vector extensions that the operating system
 * also saves. It also asks the CUDA driver library, loaded by name, for the compute capability of
 * device 0.
 */
#include "wortfang/platform/system_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "wortfang/platform/library.h"

namespace wortfang::platform {

InstructionSets instruction_sets() {
  InstructionSets s;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return s;
  // AVX alone is not enough: without OSXSAVE, XGETBV cannot be asked which registers the system
  // saves.
  const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
  if (!osxsave || !avx) return s;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // XCR0 (ECX 0): an extension counts only when every state bit in its mask is enabled by the
  // system.
  const bool ymm = (lo & 0x6) == 0x6, zmm = (lo & 0xE6) == 0xE6;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return s;
  s.avx2 = ymm && ((b >> 5) & 1);
  s.avx512f = zmm && ((b >> 16) & 1);
#endif
  return s;
}

namespace detail {

std::string cuda_capability_through(const char* library) {
  const SharedLibrary cuda(library);
  using Init = int (*)(unsigned);
  using DeviceGet = int (*)(int*, int);
  using Attribute = int (*)(int*, int, int);
  const auto init = reinterpret_cast<Init>(cuda.symbol("cuInit"));
  const auto device_get = reinterpret_cast<DeviceGet>(cuda.symbol("cuDeviceGet"));
  const auto attribute = reinterpret_cast<Attribute>(cuda.symbol("cuDeviceGetAttribute"));
  if (!init || !device_get || !attribute) return {};
  int dev = 0, major = 0, minor = 0;
  // A nonzero code from any driver call gives empty text; ordinal 0 asks for the first CUDA
  // device.
  if (init(0) != 0 || device_get(&dev, 0) != 0) return {};
  // 75 and 76: compute capability major and minor.
  if (attribute(&major, 75, dev) != 0 || attribute(&minor, 76, dev) != 0) return {};
  return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace detail

}  // namespace wortfang::platform
