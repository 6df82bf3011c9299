// wortfang-test-instance NAME [DATA_FOLDER]: takes the single-instance lock NAME (with the second
// lock in DATA_FOLDER when given), prints "ACQUIRED 1", "ACQUIRED 0"
// (taken) or "ACQUIRED 2" (unsafe folder), and keeps running (holding what it took) until its standard input
// ends.
#include <unistd.h>

#include <cstdio>

#include "wortfang/platform/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  using Status = wortfang::platform::InstanceLock::Status;
  const Status status =
      wortfang::platform::acquire_single_instance(argv[1], argc > 2 ? argv[2] : std::filesystem::path())
          .status;
  std::printf("ACQUIRED %d\n", status == Status::acquired ? 1 : status == Status::taken ? 0 : 2);
  std::fflush(stdout);
  char buf[64];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
