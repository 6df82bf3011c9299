// wortfang-test-typist TEXT: types TEXT into the focused window as the program does, prints
// "TYPED 1" (every character confirmed) or "TYPED 0", and keeps running until its standard input
// ends. An empty TEXT types nothing: the start alone.
#include <unistd.h>

#include <cstdio>

#include "wortfang/text/clipboard.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool ok = wortfang::clipboard::type_text(argv[1], 0, 0.0);
  std::printf("TYPED %d\n", ok ? 1 : 0);
  std::fflush(stdout);
  char buf[64];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
