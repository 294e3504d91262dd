// Child processes started from an argument vector (never through a shell), with their output delivered
// line by line, and a handle that owns the child so a reused process id is never signalled.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "utils/result.h"

namespace tv {

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code == 0; }
};

// One output line without its "\n"; a last line without one is delivered too.
using LineCallback = std::function<void(std::string line)>;

struct SpawnOptions {
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) our own environment
  LineCallback on_stdout;  // unset: the child's standard output goes to /dev/null
  LineCallback on_stderr;  // unset: its standard error goes to /dev/null
  // The child is killed when this process ends, however it ends (a crash included).
  bool die_with_parent = false;
  // The signal it gets then (unset: SIGKILL); one it can catch lets it end what it started (its own children).
  std::optional<int> parent_death_signal;
};

// Owns one running or finished child. Destroying a handle whose child still runs kills and reaps it.
// All members may be called from different threads.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;

  // The exit status once the child has ended (reaping it), else nullopt.
  std::optional<ExitStatus> try_wait();
  // Waits up to `timeout` for the child to end.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  ExitStatus wait();

  // SIGKILL / SIGTERM; nothing happens once the child has been reaped. kill() fails with the system's
  // "<message> (os error N)" when the signal cannot be sent; a child that has already ended counts as killed.
  Status kill();
  void terminate();

  // Waits up to `timeout` for the output readers to see the end of both streams, then stops them. After this
  // no callback runs. A grandchild still holding the streams open is what the timeout is for.
  void finish_output(std::chrono::milliseconds timeout);

  struct State;

 private:
  friend Result<Child> spawn(const std::vector<std::string>& argv, SpawnOptions options);
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Tests: makes every later signal to a child fail with `error` (0 sends real signals again).
void fail_child_signals_for_tests(int error);

// The search path where PATH is unset.
inline constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The one PATH lookup of the program: a name holding "/" is itself, any other the first runnable regular file
// of that name in `folders` (a ":" list; unset: PATH, where an empty entry is the current folder). nullopt
// when there is none.
std::optional<std::string> find_in_path(const std::string& name,
                                        const std::optional<std::string>& folders = std::nullopt);

// Starts argv[0] (looked up in PATH when it holds no "/") with the arguments argv[1..]. Failure text:
// "<system message> (os error <code>)".
Result<Child> spawn(const std::vector<std::string>& argv, SpawnOptions options = {});

// What a finished run produced.
struct RunOutput {
  ExitStatus status;
  std::string out;  // standard output, lines joined with "\n"
  std::string err;  // standard error, likewise
};

// Runs a program to its end and collects its output. A child still running after `timeout` is killed and the
// run fails with "timed out".
Result<RunOutput> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      std::optional<std::filesystem::path> cwd = std::nullopt);

}  // namespace tv
