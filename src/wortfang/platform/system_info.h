// Figures of the machine and of this process for the hardware check-up. Any thread. None of them
// fails: what the platform does not answer comes back as 0, false, empty text or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wortfang::platform {

struct MemoryFigures {
  std::uint64_t total_bytes = 0;      // physical memory
  std::uint64_t available_bytes = 0;  // free for new work right now
};
MemoryFigures memory();

struct ProcessMemory {
  std::uint64_t private_bytes = 0;  // memory the process holds for itself (anonymous + swapped)
  std::uint64_t peak_bytes = 0;     // highest resident size so far
};
ProcessMemory process_memory();

// Free space for an unprivileged user on the file system of `folder`, or nothing.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);

int logical_processors();  // 0 when unknown
std::string processor_name();
struct InstructionSets {
  bool avx2 = false;
  bool avx512f = false;
};
InstructionSets instruction_sets();  // what both processor and operating system support
std::string display_adapter_name();  // first display adapter, empty when none is known
// Compute capability "major.minor" of CUDA device 0 through the driver library, empty on any failure.
std::string cuda_compute_capability();

namespace detail {
// The same through the driver library `library` (its name differs per system).
std::string cuda_capability_through(const char* library);
}  // namespace detail

}  // namespace wortfang::platform
