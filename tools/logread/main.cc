// tessavorn-logread [FILE]: prints each line of a scrambled log file (or of standard input) as the plain
// JSON line it was, using the log key this build carries. A line that does not decode is reported on
// standard error with its number, and the exit code is 1.
#include <fstream>
#include <iostream>
#include <string>

#include "app/log_file.h"

namespace {

int unscramble(std::istream& in) {
  int status = 0;
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    auto plain = tv::log::unscramble_line(line, tv::log::log_key());
    if (plain) {
      std::cout << *plain << '\n';
    } else {
      std::cerr << "line " << number << ": " << plain.error() << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: tessavorn-logread [FILE]\n";
    return 2;
  }
  if (argc == 1) return unscramble(std::cin);
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot open " << argv[1] << '\n';
    return 2;
  }
  return unscramble(file);
}
