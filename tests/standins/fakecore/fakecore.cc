// Plays the proxy core for the helper service's tests: reports its "-d" folder and the first line of
// its "-f" configuration, writes a few awkward output lines, then waits to be killed. A configuration
// whose first line is "exit" makes it end at once instead; one whose first line is "busy" makes it write
// "busy" lines without pause until its output is closed.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string dir = "(none)", config_line = "(unreadable)";
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-d") dir = argv[i + 1];
    if (flag == "-f") {
      std::ifstream in(argv[i + 1]);
      std::getline(in, config_line);
    }
  }
  // The unterminated line goes first: a test that has seen the last stdout line may kill the core at once.
  std::fprintf(stderr, "last words without newline");
  std::fflush(stderr);
  std::printf("dir=%s\n", dir.c_str());
  std::printf("config=%s\n", config_line.c_str());
  std::printf("bad \xff\xfe bytes\n");
  std::printf("windows line\r\n");
  std::fflush(stdout);
  if (config_line == "exit") return 3;
  if (config_line == "busy") {
    while (std::puts("busy") >= 0 && std::fflush(stdout) == 0) {
    }
    return 0;
  }
  for (;;) ::pause();
}
