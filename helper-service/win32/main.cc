// Tessavorn-service.exe: runs the proxy core with the rights TUN mode needs, on request of the client.
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform/win32_text.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tv::win32::narrow(argv[i]));
  const int code = tv::service::run_command_line(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
