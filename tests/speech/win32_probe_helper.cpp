// The trial load of a model in a child process, as wortfang-selbsttest performs it: the Windows
// test build has no self-test program, so this stands in for its probe command alone.
#include <cstring>
#include <string>
#include <vector>

#include "wortfang/speech/sherpa.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], wortfang::sherpa::PROBE_COMMAND) != 0) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    return wortfang::sherpa::probe_main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
