// The Windows test program. Run with "--child <mode> ..." it is instead the child process the process
// tests start, so they need no outside program.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32_text.h"

namespace {

int child_main(int argc, char** argv) {
  const char* mode = argc > 2 ? argv[2] : "";
  // Bytes as written: no LF to CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (std::strcmp(mode, "echo-args") == 0) {
    // The arguments as UTF-16 from the system, printed as UTF-8.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 3; i < count; ++i) std::printf("[%s]\n", tv::win32::narrow(wide[i]).c_str());
    LocalFree(wide);
    return 0;
  }
  if (std::strcmp(mode, "lines") == 0) {
    std::printf("one\r\ntwo\nthree");
    std::fprintf(stderr, "on stderr\n");
    return 7;
  }
  if (std::strcmp(mode, "env") == 0) {
    const char* value = std::getenv(argc > 3 ? argv[3] : "");
    std::printf("%s\n", value != nullptr ? value : "<unset>");
    return 0;
  }
  if (std::strcmp(mode, "exit") == 0) return argc > 3 ? std::atoi(argv[3]) : 0;
  if (std::strcmp(mode, "sleep") == 0) {
    std::printf("sleeping\n");
    std::fflush(stdout);
    Sleep(INFINITE);
  }
  return 99;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child_main(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
