#include "core_process.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/files.h"
#include "service_log.h"
#include "utils/utf8.h"

extern char** environ;

namespace tv::service {
namespace {

namespace fs = std::filesystem;

// The core reads the configuration through the descriptor that was checked, so a file swapped in
// after the check is never what it reads.
constexpr int kConfigFdInCore = 3;
constexpr const char* kConfigPathInCore = "/proc/self/fd/3";

bool exists_at(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<fs::path> canonical_of(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return fail(os_error_text(errno));
  return fs::path(resolved);
}

// Moves a descriptor above the standard ones so the child's dup2 never lands on itself.
Status lift_above(UniqueFd& fd, int lowest) {
  if (fd.get() > lowest) return {};
  UniqueFd lifted(::fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest + 1));
  if (!lifted.valid()) return fail(os_error_text(errno));
  fd = std::move(lifted);
  return {};
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (auto lifted = lift_above(pipe.write, kConfigFdInCore); !lifted) return fail(lifted.error());
  return pipe;
}

struct Spawned {
  pid_t pid;
  UniqueFd out;
  UniqueFd err;
};

Result<Spawned> spawn_core(const fs::path& core, const std::string& config_dir, UniqueFd& config) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  if (auto lifted = lift_above(config, kConfigFdInCore); !lifted) return fail(lifted.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, config.get(), kConfigFdInCore);
  // The service blocks its stop signals; the core starts with a clean mask and default handlers.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = core.string();
  std::array<const char*, 6> argv{program.c_str(), "-d", config_dir.c_str(), "-f", kConfigPathInCore, nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, const_cast<char* const*>(argv.data()),
                               environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));
  return Spawned{pid, std::move(out->read), std::move(err->read)};
}

// Copies the core's output into the log line by line; lines that are not UTF-8 are skipped.
void read_core_output(UniqueFd pipe, const char* prefix) {
  std::string pending;
  std::vector<char> buffer(8192);
  const auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (utf8::is_valid(line)) log_core(prefix + std::string(line));
  };
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      emit(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) emit(pending);
}

void end_process(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

fs::path installation_folder_of(const fs::path& exe) {
  const fs::path folder = exe.parent_path();
  return folder.filename() == "sidecar" ? folder.parent_path() : folder;
}

Result<fs::path> own_installation_folder() {
  auto exe = canonical_of("/proc/self/exe");
  if (!exe) return fail(exe.error());
  return installation_folder_of(*exe);
}

std::string config_folder_of(const std::string& config_path) {
  std::string_view path = config_path;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return ".";
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? "/" : std::string(parent);
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path base = folder.has_filename() ? folder : folder.parent_path();  // drop a trailing "/"
  auto p = path.begin();
  for (const auto& part : base) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end() && !p->empty();
}

Result<UniqueFd> open_config_for(const std::string& config_path, uid_t caller) {
  open_how how{};
  how.flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, config_path.c_str(), &how, sizeof(how))));
  if (!fd.valid() && errno == ENOSYS) {
    // Older kernels: refuse a link at the end and compare with the fully resolved path for the rest.
    auto resolved = canonical_of(config_path);
    if (resolved && *resolved != fs::absolute(config_path).lexically_normal()) errno = ELOOP;
    else fd.reset(::open(config_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  }
  if (!fd.valid() && errno == ELOOP) return fail("Config file is reached through a symbolic link: " + config_path);
  if (!fd.valid()) return fail("Cannot open config file " + config_path + ": " + os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Cannot open config file " + config_path + ": " + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("Config file is not a regular file: " + config_path);
  if (st.st_uid != caller && st.st_uid != 0) return fail("Config file is not owned by the caller: " + config_path);
  return fd;
}

CoreSlot::CoreSlot(fs::path installation_folder) : installation_folder_(std::move(installation_folder)) {}

CoreSlot::~CoreSlot() { kill_core_process(); }

Status CoreSlot::start_core(const std::string& config_path, const std::string& core_path, uid_t caller) {
  log_core("start_core called: config=" + config_path + ", core=" + core_path);
  const auto refuse = [](std::string message) -> Status {
    log_core(message);
    return fail(std::move(message));
  };
  if (!exists_at(config_path)) return refuse("Config file not found: " + config_path);
  if (!exists_at(core_path)) return refuse("Core binary not found: " + core_path);
  auto core = canonical_of(core_path);
  if (!core) return refuse("Core binary cannot be resolved: " + core_path + ": " + core.error());
  if (!lies_inside(*core, installation_folder_)) {
    return refuse("Core binary is outside the installation folder: " + core->string());
  }
  auto config = open_config_for(config_path, caller);
  if (!config) return refuse(config.error());

  std::lock_guard lock(mutex_);
  if (core_) {
    log_core("Stopping existing core process...");
    if (!core_->ended) end_process(core_->pid);
    core_->ended = true;
  }
  const std::string config_dir = config_folder_of(config_path);
  log_core("Config dir: " + config_dir);
  auto spawned = spawn_core(*core, config_dir, *config);
  if (!spawned) return refuse("Failed to spawn core process: " + spawned.error());
  log_core("Core process spawned with PID: " + std::to_string(spawned->pid));
  try {
    std::thread(read_core_output, std::move(spawned->out), "[mihomo stdout] ").detach();
    std::thread(read_core_output, std::move(spawned->err), "[mihomo stderr] ").detach();
  } catch (const std::system_error& e) {
    // A core whose output nobody reads would stall; it is not left running.
    end_process(spawned->pid);
    return refuse(std::string("Failed to start core output reader: ") + e.what());
  }
  core_ = Record{spawned->pid, false};
  log_core("Core process started successfully");
  return {};
}

void CoreSlot::kill_core_process() {
  std::lock_guard lock(mutex_);
  if (!core_) return;
  if (!core_->ended) end_process(core_->pid);
  core_.reset();
}

std::string CoreSlot::status() {
  std::lock_guard lock(mutex_);
  return core_ ? "Running|" + std::to_string(core_->pid) : "Stopped";
}

}  // namespace tv::service
