#include "utils/process.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/files.h"

extern char** environ;

namespace tv {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct Child::State {
  pid_t pid = -1;
  int pidfd = -1;  // -1 when the kernel has no pidfd support
  int stop_fd = -1;

  std::mutex mutex;
  bool reaped = false;
  ExitStatus status;

  std::mutex output_mutex;
  std::condition_variable output_done_cv;
  int readers_running = 0;
  std::mutex join_mutex;  // finish_output may run on two threads at once
  std::vector<std::thread> readers;

  ~State();
  std::optional<ExitStatus> reap(int flags);
  int signal(int sig);
  int send(int sig);
  void start_reader(int fd, LineCallback callback);
  void read_lines(int fd, const LineCallback& callback);
  void finish_output(milliseconds timeout);
};

namespace {

constexpr milliseconds kOutputGrace{500};

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// Our environment with `additions` put in place of same-named entries or appended.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : additions) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : additions) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's two setting objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Sends the stream `target` to a new pipe when `wanted`, else to /dev/null.
int route_output(SpawnSetup& setup, bool wanted, int target, Pipe& pipe) {
  if (!wanted) return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe = {fds[0], fds[1]};
  return posix_spawn_file_actions_adddup2(&setup.actions, pipe.write, target);
}

// Signals the parent may ignore; ignoring survives exec, so the child gets them back at their defaults.
int reset_signals(SpawnSetup& setup) {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  sigset_t empty;
  sigemptyset(&empty);
  if (int rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults)) return rc;
  if (int rc = posix_spawnattr_setsigmask(&setup.attr, &empty)) return rc;
  return posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}


bool runnable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Everything the forked child needs, prepared before the fork: between fork and exec only calls that are
// safe in a copy of a threaded process are made.
struct ForkPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  int out_fd = -1;  // -1: /dev/null
  int err_fd = -1;
  pid_t parent = -1;
  int death_signal = SIGKILL;
};

[[noreturn]] void exec_child(const ForkPlan& plan, int report_fd) {
  auto give_up = [report_fd](int error) {
    [[maybe_unused]] auto n = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
  };
  if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) give_up(errno);
  // The parent may have ended before the line above: then nobody would send the signal.
  if (::getppid() != plan.parent) ::_exit(127);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) give_up(errno);
  if (::dup2(null_fd, 0) < 0) give_up(errno);
  if (::dup2(plan.out_fd >= 0 ? plan.out_fd : null_fd, 1) < 0) give_up(errno);
  if (::dup2(plan.err_fd >= 0 ? plan.err_fd : null_fd, 2) < 0) give_up(errno);
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) give_up(errno);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) {
    ::sigaction(sig, &defaults, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  give_up(errno);
  ::_exit(127);  // give_up never returns; the compiler cannot see that through the lambda
}

// The child's id, or the errno of what failed before or at the exec.
struct Forked {
  pid_t pid = -1;
  int error = 0;
};

Forked fork_exec(const ForkPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {-1, error};
  }
  if (pid == 0) exec_child(plan, report[1]);
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n <= 0) return {pid, 0};  // the exec closed the pipe: the program runs
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return {-1, error};
}

// The parent-death signal follows the thread that forked, not the process: a child forked from a worker
// that later ends would be killed with it. Such children are forked from this thread, which lives as long
// as the process.
class LongLivedForker {
 public:
  static LongLivedForker& instance() {
    static auto* forker = new LongLivedForker();  // never destroyed, so its thread never ends
    return *forker;
  }

  Forked fork_exec_here(const ForkPlan& plan) {
    std::packaged_task<Forked()> task([&plan] { return fork_exec(plan); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  LongLivedForker() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<Forked()> job;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<Forked()>> jobs_;
};

}  // namespace

Child::State::~State() {
  {
    // The real signal even while tests make signals fail: the wait below needs the child gone.
    std::lock_guard lock(mutex);
    if (!reaped) (void)send(SIGKILL);
  }
  reap(0);
  finish_output(kOutputGrace);
  close_fd(stop_fd);
  close_fd(pidfd);
}

// Reaps the child if it has ended (flags = WNOHANG) or waits for it (flags = 0). Holds `mutex` itself.
std::optional<ExitStatus> Child::State::reap(int flags) {
  std::lock_guard lock(mutex);
  if (reaped) return status;
  int raw = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &raw, flags);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return std::nullopt;
  reaped = true;
  // ECHILD: someone else reaped it (SIGCHLD ignored, say); the status is unknown.
  status = rc == pid ? decode_status(raw) : ExitStatus{};
  return status;
}

namespace {
std::atomic<int> injected_signal_error{0};
}  // namespace

void fail_child_signals_for_tests(int error) { injected_signal_error = error; }

// Called with `mutex` held, so the child cannot be reaped (and its id reused) meanwhile. Gives 0 or the
// errno of the failure; a child already gone (ESRCH) counts as signalled.
int Child::State::signal(int sig) {
  if (reaped) return 0;
  if (int injected = injected_signal_error.load()) return injected;
  return send(sig);
}

int Child::State::send(int sig) {
  int rc = -1;
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#endif
  if (pidfd < 0) rc = ::kill(pid, sig);
  if (rc == 0 || errno == ESRCH) return 0;
  return errno;
}

void Child::State::start_reader(int fd, LineCallback callback) {
  {
    std::lock_guard lock(output_mutex);
    ++readers_running;
  }
  readers.emplace_back([this, fd, cb = std::move(callback)] {
    read_lines(fd, cb);
    ::close(fd);
    std::lock_guard lock(output_mutex);
    --readers_running;
    output_done_cv.notify_all();
  });
}

void Child::State::read_lines(int fd, const LineCallback& callback) {
  std::string pending;
  char buf[8192];
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;  // stopped: drop whatever is unfinished
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      callback(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) callback(std::move(pending));
}

void Child::State::finish_output(milliseconds timeout) {
  {
    std::unique_lock lock(output_mutex);
    output_done_cv.wait_for(lock, timeout, [&] { return readers_running == 0; });
  }
  if (stop_fd >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof one);
  }
  std::lock_guard lock(join_mutex);
  for (auto& t : readers) {
    if (t.joinable()) t.join();
  }
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

pid_t Child::pid() const { return state_->pid; }

std::optional<ExitStatus> Child::try_wait() { return state_->reap(WNOHANG); }

std::optional<ExitStatus> Child::wait_for(milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  for (;;) {
    if (auto s = try_wait()) return s;
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds::zero()) return std::nullopt;
    if (state_->pidfd >= 0) {
      // The pidfd becomes readable when the child ends.
      pollfd p{state_->pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, milliseconds(5)));
    }
  }
}

ExitStatus Child::wait() { return *state_->reap(0); }

Status Child::kill() {
  std::lock_guard lock(state_->mutex);
  if (int error = state_->signal(SIGKILL)) return fail(os_error_text(error));
  return {};
}

void Child::terminate() {
  std::lock_guard lock(state_->mutex);
  (void)state_->signal(SIGTERM);
}

void Child::finish_output(milliseconds timeout) { state_->finish_output(timeout); }

Result<Child> spawn(const std::vector<std::string>& argv, SpawnOptions options) {
  if (argv.empty() || argv[0].empty()) return fail(os_error_text(ENOENT));
  SpawnSetup setup;
  Pipe out, err;
  auto close_all = [&] {
    close_fd(out.read), close_fd(out.write), close_fd(err.read), close_fd(err.write);
  };
  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (!rc) rc = route_output(setup, static_cast<bool>(options.on_stdout), 1, out);
  if (!rc) rc = route_output(setup, static_cast<bool>(options.on_stderr), 2, err);
  if (!rc && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str());
  if (!rc) rc = reset_signals(setup);
  if (rc) {
    close_all();
    return fail(os_error_text(rc));
  }

  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options.env);
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  pid_t pid = -1;
  if (options.die_with_parent) {
    // A path is executed as it is, so that the exec names the cause of a failure.
    auto program = argv[0].find('/') != std::string::npos ? std::optional(argv[0]) : find_in_path(argv[0]);
    if (!program) {
      rc = ENOENT;
    } else {
      const std::string cwd = options.cwd ? options.cwd->string() : std::string();
      ForkPlan plan{program->c_str(), c_args.data(), c_env.data(), options.cwd ? cwd.c_str() : nullptr,
                    out.write, err.write, ::getpid(), options.parent_death_signal.value_or(SIGKILL)};
      auto forked = LongLivedForker::instance().fork_exec_here(plan);
      pid = forked.pid;
      rc = forked.error;
    }
  } else {
    rc = posix_spawnp(&pid, c_args[0], &setup.actions, &setup.attr, c_args.data(), c_env.data());
  }
  close_fd(out.write);
  close_fd(err.write);
  if (rc) {
    close_all();
    return fail(os_error_text(rc));
  }

  auto state = std::make_unique<Child::State>();
  state->pid = pid;
  state->pidfd = open_pidfd(pid);
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (out.read >= 0) state->start_reader(std::exchange(out.read, -1), std::move(options.on_stdout));
  if (err.read >= 0) state->start_reader(std::exchange(err.read, -1), std::move(options.on_stderr));
  return Child(std::move(state));
}

std::optional<std::string> find_in_path(const std::string& name, const std::optional<std::string>& folders) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return runnable_file(name) ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(folders ? *folders : path != nullptr ? path : kDefaultSearchPath);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (runnable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<RunOutput> run(const std::vector<std::string>& argv, milliseconds timeout,
                      std::optional<std::filesystem::path> cwd) {
  std::vector<std::string> out_lines, err_lines;
  SpawnOptions options;
  options.cwd = std::move(cwd);
  options.on_stdout = [&](std::string line) { out_lines.push_back(std::move(line)); };
  options.on_stderr = [&](std::string line) { err_lines.push_back(std::move(line)); };
  auto child = spawn(argv, std::move(options));
  if (!child) return fail(child.error());
  auto status = child->wait_for(timeout);
  if (!status) {
    (void)child->kill();
    child->wait();
    child->finish_output(kOutputGrace);
    return fail("timed out");
  }
  child->finish_output(kOutputGrace);
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
  };
  return RunOutput{*status, join(out_lines), join(err_lines)};
}

}  // namespace tv
