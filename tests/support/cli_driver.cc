/*
 * Starts tessavorn-cli on three pipes and turns its output into JSON values, in two ways that
 * share start_cli(). run_cli() hands over all its input, collects output until both streams end or
 * time runs out, then reaps the process. CliSession keeps the process open: its waiting methods
 * call read_some(), which appends to lines_, and search that list, so a line read during one wait
 * can still be found by a later one. A descriptor of -1 means closed, and poll() skips such
 * entries; a pid_ of -1 means there is no process left to kill or reap.
 */
#include "support/cli_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tv::test {

namespace {

// Keyed by name, so an extra value replaces the inherited one instead of adding a second entry:
// A=1 with {"A", "2"} gives just A=2. Splitting at the first '=' keeps later ones in the value,
// and entries without '=' are dropped.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : extra) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

std::string bin_path(const std::string& name) {
  const char* dir = std::getenv("TV_BIN_DIR");
  if (dir == nullptr) throw std::runtime_error("TV_BIN_DIR is not set");
  return std::string(dir) + "/" + name;
}

namespace {

// Holds our ends of the pipes: `in` is written, `out` and `err` are read. Nothing is released
// automatically; whoever receives it must close the descriptors and reap the pid.
struct Started {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// tessavorn-cli with its three standard streams on pipes; we keep the ends given back.
Started start_cli(const std::vector<std::pair<std::string, std::string>>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original descriptors out of the program, while the copies made onto 0,
  // 1 and 2 stay open. Otherwise it would hold the write end of its own input and never see that
  // input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::string program = bin_path("tessavorn-cli");
  std::vector<std::string> vars = merged_environment(env);
  std::vector<char*> envp;
  // These pointers lead into the strings of `vars`, which must stay unchanged until the spawn call
  // returns.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  // Our copies of the program's ends are closed next, even after a failed spawn. If we kept the
  // write ends, reading its output would never reach the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) throw std::runtime_error(std::string("cannot start tessavorn-cli: ") + std::strerror(spawned));
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, writing to a program that has gone returns an error the callers handle,
  // instead of ending the test process. The setting holds for the whole process.
  return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

}  // namespace

CliRun run_cli(const std::vector<std::string>& input_lines,
               const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds timeout) {
  const Started cli = start_cli(env);
  const pid_t pid = cli.pid;
  std::string input;
  for (const auto& line : input_lines) input += line + "\n";
  std::size_t written = 0;
  CliRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[3] = {{cli.in, POLLOUT, 0}, {cli.out, POLLIN, 0}, {cli.err, POLLIN, 0}};
  // With nothing to send, the program sees the end of its input at once.
  if (input.empty()) {
    ::close(cli.in);
    fds[0].fd = -1;
  }
  // The end of both output streams finishes the loop, even if some input is still unsent.
  while (fds[1].fd >= 0 || fds[2].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew each round, so a slow trickle of output cannot stretch the
    // total. The kill also makes sure the waitpid() below returns.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (fds[0].fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(fds[0].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing after the last byte tells the program that no more requests come; after an error
      // there is no point in trying the rest.
      if (n < 0 || written == input.size()) {
        ::close(fds[0].fd);
        fds[0].fd = -1;
      }
    }
    for (int i = 1; i < 3; ++i) {
      // A hang-up may come with bytes still in the pipe, so it leads to a read, and only a read of
      // zero or less closes the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        (i == 1 ? run.raw_out : run.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.raw_out);
  // Exceptions are off: text that is not JSON becomes a discarded value that keeps its place in
  // `lines`, and the lookups skip it as no object. A last line without a newline counts too.
  for (std::string line; std::getline(lines, line);) run.lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return run;
}

std::vector<nlohmann::json> CliRun::replies() const {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines) {
    if (line.is_object() && line.contains("id")) out.push_back(line);
  }
  return out;
}

nlohmann::json CliRun::reply(long id) const {
  for (const auto& line : lines) {
    // The comparison respects JSON types: an id of "7" as a string does not match 7.
    if (line.is_object() && line.contains("id") && line["id"] == id) return line;
  }
  return nullptr;
}

CliSession::CliSession(const std::vector<std::pair<std::string, std::string>>& env) {
  const Started cli = start_cli(env);
  pid_ = cli.pid;
  in_ = cli.in;
  out_ = cli.out;
  err_ = cli.err;
}

// Does nothing more after finish() or kill(), which leave pid_ at -1.
CliSession::~CliSession() { kill(); }

// Returns quietly when the input is closed or a write fails; the caller notices through a null
// reply. dump() without indentation keeps the request on one line.
void CliSession::send(const nlohmann::json& request) {
  const std::string line = request.dump() + "\n";
  std::size_t written = 0;
  while (in_ >= 0 && written < line.size()) {
    const ssize_t n = ::write(in_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

// True means "call again", not that a line has come: a poll that times out also gives true, and
// the next call then finds no time left. False means the deadline has passed, both streams are
// closed, or poll failed.
bool CliSession::read_some(std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
  if (::poll(fds, 2, static_cast<int>(left.count())) < 0) return errno == EINTR;
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out_ : err_;
    if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    if (i == 1) {
      err_text_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    // Only whole lines are parsed. After reading {"id":1} with its newline and then {"i, the first
    // is stored and {"i waits in pending_ for the rest.
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
      lines_.push_back(nlohmann::json::parse(pending_.substr(0, nl), nullptr, false));
    }
  }
  return true;
}

nlohmann::json CliSession::reply(long id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The search starts with lines from earlier waits, so a reply that came while an event was
  // awaited is not lost. If an id was used twice, the first reply wins.
  for (std::size_t seen = 0;;) {
    for (; seen < lines_.size(); ++seen) {
      if (lines_[seen].is_object() && lines_[seen].contains("id") && lines_[seen]["id"] == id) return lines_[seen];
    }
    if (!read_some(deadline)) return nullptr;
  }
}

nlohmann::json CliSession::event(const std::string& name, const std::function<bool(const nlohmann::json&)>& match,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Events read before this call count too, so `match` must tell a new one from an old one. The
  // whole line is returned, not just its payload.
  for (std::size_t seen = 0;;) {
    for (; seen < lines_.size(); ++seen) {
      const auto& line = lines_[seen];
      if (line.is_object() && line.value("event", "") == name && match(line["payload"])) return line;
    }
    if (!read_some(deadline)) return nullptr;
  }
}

nlohmann::json CliSession::last_event(const std::string& name) {
  // Reading goes on for these 2 ms or until both streams close; an event printed later is not
  // seen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  while (read_some(deadline)) {
  }
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (it->is_object() && it->value("event", "") == name) return (*it)["payload"];
  }
  return nullptr;
}

void CliSession::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  close_and_reap();
}

int CliSession::finish(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return -1;
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Output is still drained here, so a program with much left to print is not stuck on a full
  // pipe.
  while (read_some(deadline)) {
  }
  // A stream still open now means the program did not end in time.
  if (out_ >= 0 || err_ >= 0) ::kill(pid_, SIGKILL);
  return close_and_reap();
}

// The wait has no time limit, so callers first kill the program or see both outputs end. Clearing
// pid_ afterwards matters because the system may give the number to another process.
int CliSession::close_and_reap() {
  for (int* fd : {&in_, &out_, &err_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives whole lines, payload included, in the order they were printed.
std::vector<nlohmann::json> CliRun::events(const std::string& name) const {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines) {
    if (line.is_object() && line.value("event", "") == name) out.push_back(line);
  }
  return out;
}

}  // namespace tv::test
