// Tessavorn-service: runs the proxy core with the rights TUN mode needs, on request of the client.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const int code = tv::service::run_command_line(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
