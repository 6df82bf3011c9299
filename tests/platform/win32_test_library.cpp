// Two small DLLs for the library tests: "inner" is what "outer" needs beside it.
#ifdef WORTFANG_TEST_INNER
extern "C" __declspec(dllexport) int wortfang_inner_answer() {
  return 41;
}
#else
extern "C" __declspec(dllimport) int wortfang_inner_answer();
extern "C" __declspec(dllexport) int wortfang_outer_answer() {
  return wortfang_inner_answer() + 1;
}
#endif
