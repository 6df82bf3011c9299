/*
 * Gathers system facts from /proc, /sys, statvfs and sysconf: memory totals, the process's own
 * memory, free disk space, and the processor count and name. It also names the display adapter.
 * The adapter comes from the first DRM card with hex vendor and device ids. It is looked up in a
 * pci.ids list when one exists; otherwise it gets a maker name from three known vendor ids and the
 * raw ids. Missing files give zero or empty results.
 */
#include "wortfang/platform/system_info.h"

#include "wortfang/base/text_helpers.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace wortfang::platform {
namespace fs = std::filesystem;

namespace {

// "Key:   123 kB" lines of a /proc file, in bytes.
std::map<std::string, std::uint64_t> kb_fields(const char* file) {
  std::map<std::string, std::uint64_t> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::uint64_t value = 0;
    std::string unit;
    if (rest >> value) {
      rest >> unit;
      // Values marked kB become bytes and others stay as read; "MemTotal:  16318480 kB" gives
      // 16710123520.
      out[line.substr(0, colon)] = unit == "kB" ? value * 1024 : value;
    }
  }
  return out;
}

std::string collapse_spaces(const std::string& s) {
  return ascii::collapse(s, ascii::BLANKS_AND_LINE_BREAKS);
}

std::string read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return collapse_spaces(s);
}

// Vendor and device names from the PCI id list, when the system has one.
std::string pci_name(const std::string& vendor, const std::string& device) {
  for (const char* file : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string vendor_name;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // Vendor lines start unindented, device lines under them carry one tab, and subsystem lines
      // carry two.
      if (line[0] != '\t') {
        // Past the matched vendor's block, so the device is not listed.
        if (!vendor_name.empty()) break;
        if (line.rfind(vendor, 0) == 0) vendor_name = collapse_spaces(line.substr(vendor.size()));
      } else if (!vendor_name.empty() && line.size() > 1 && line[1] != '\t' &&
                 line.rfind("\t" + device, 0) == 0) {
        return vendor_name + " " + collapse_spaces(line.substr(device.size() + 1));
      }
    }
    // The vendor is known but the device is not, so the raw device id follows the vendor name.
    if (!vendor_name.empty()) return vendor_name + " " + device;
  }
  return {};
}

}  // namespace

MemoryFigures memory() {
  const auto f = kb_fields("/proc/meminfo");
  MemoryFigures m;
  if (auto it = f.find("MemTotal"); it != f.end()) m.total_bytes = it->second;
  if (auto it = f.find("MemAvailable"); it != f.end()) m.available_bytes = it->second;
  return m;
}

ProcessMemory process_memory() {
  const auto f = kb_fields("/proc/self/status");
  auto get = [&](const char* key) -> std::uint64_t {
    auto it = f.find(key);
    return it == f.end() ? 0 : it->second;
  };
  // In use is anonymous resident memory plus swapped-out memory; peak is the resident high-water
  // mark.
  return {get("RssAnon") + get("VmSwap"), get("VmHWM")};
}

std::optional<std::uint64_t> free_disk_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (folder.empty() || statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

int logical_processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; that value and zero both become 0.
  return n > 0 ? static_cast<int>(n) : 0;
}

std::string processor_name() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return collapse_spaces(line.substr(colon + 1));
    }
  }
  return {};
}

std::string display_adapter_name() {
  std::error_code ec;
  std::vector<fs::path> cards;
  for (const auto& e : fs::directory_iterator("/sys/class/drm", ec)) {
    const auto name = e.path().filename().string();
    // Keeps "card0" and skips connector entries such as "card0-HDMI-A-1".
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(e.path());
  }
  // Sorted by name, so card0 is tried before card1, though card10 sorts before card2.
  std::sort(cards.begin(), cards.end());
  for (const auto& card : cards) {
    auto vendor = read_line(card / "device" / "vendor");
    auto device = read_line(card / "device" / "device");
    // sysfs writes the ids like "0x10de"; the prefix is required and then stripped.
    if (vendor.rfind("0x", 0) != 0 || device.rfind("0x", 0) != 0) continue;
    vendor = vendor.substr(2);
    device = device.substr(2);
    if (auto name = pci_name(vendor, device); !name.empty()) return name;
    std::string maker = vendor == "10de"   ? "NVIDIA"
                        : vendor == "1002" ? "AMD"
                        : vendor == "8086" ? "Intel"
                                           : "PCI";
    return maker + " " + vendor + ":" + device;
  }
  return {};
}

std::string cuda_compute_capability() {
  return detail::cuda_capability_through("libcuda.so.1");
}

}  // namespace wortfang::platform
