// Stand-in `pkexec PROGRAM ARGS...`. What the "user" answers comes from the file named by
// TESSAVORN_PKEXEC_MODE_FILE when it exists, else from TESSAVORN_PKEXEC_MODE:
//   accept (default)  runs PROGRAM with ARGS in place of this process, environment kept
//   decline           exits 126, as pkexec does for a dismissed prompt
//   refuse            exits 127 with pkexec's message, as when no agent may ask or the user is not authorised
//   hang              waits until it is killed, like a prompt nobody answers
// Every call is appended as one line (the words separated by blanks) to TESSAVORN_PKEXEC_LOG when set.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string mode() {
  if (const char* file = std::getenv("TESSAVORN_PKEXEC_MODE_FILE"); file != nullptr && *file != '\0') {
    std::ifstream in(file);
    std::string word;
    if (in >> word) return word;
  }
  const char* value = std::getenv("TESSAVORN_PKEXEC_MODE");
  return value != nullptr && *value != '\0' ? value : "accept";
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = std::getenv("TESSAVORN_PKEXEC_LOG"); log != nullptr && *log != '\0') {
    std::ofstream out(log, std::ios::app);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
    out << '\n';
  }
  if (argc < 2) return 127;
  const std::string answer = mode();
  if (answer == "decline") return 126;
  if (answer == "refuse") {
    std::fputs("Error executing command as another user: Not authorized\n", stderr);
    return 127;
  }
  if (answer == "hang") {
    for (;;) ::pause();
  }
  std::vector<char*> args(argv + 1, argv + argc);
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  return 127;
}
