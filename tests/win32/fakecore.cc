// A stand-in proxy core for the helper service's tests: prints its arguments, one line without a line end,
// and waits to be terminated.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::printf("fake core started with %d arguments\n", argc - 1);  // text mode: written as CR LF
  for (int i = 1; i < argc; ++i) std::printf("arg %d: %s\n", i, argv[i]);
  std::printf("last line without end");
  std::fflush(stdout);
  // Last, once all of standard output is in its pipe: a test that sees this line may end the core and still
  // expect every line above.
  std::fprintf(stderr, "a line on standard error\n");
  std::fflush(stderr);
  Sleep(INFINITE);
  return 0;
}
