// wortfang-test-instance NAME: takes the single-instance lock NAME, prints "ACQUIRED 1" or
// "ACQUIRED 0", and keeps running (holding what it took) until its standard input ends.
#include <unistd.h>

#include <cstdio>

#include "wortfang/platform/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool ok = wortfang::platform::acquire_single_instance(argv[1]);
  std::printf("ACQUIRED %d\n", ok ? 1 : 0);
  std::fflush(stdout);
  char buf[64];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
