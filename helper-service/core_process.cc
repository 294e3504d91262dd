#include "core_process.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/files.h"
#include "request_text.h"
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
constexpr const char* kWithheldLine = "(a line repeating the configuration was left out)";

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

// Copies the core's output into the log line by line; lines that are not UTF-8 are skipped, and a
// line that repeats the configuration is left out, so the configuration's content never reaches the log.
void read_core_output(UniqueFd pipe, const char* prefix, std::shared_ptr<const ConfigLines> config) {
  std::string pending;
  std::vector<char> buffer(8192);
  const auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::is_valid(line)) return;
    if (config->found_in(line)) {
      log_core(prefix + std::string(kWithheldLine));
      return;
    }
    log_core(prefix + escape_control(line));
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

// Opens `path` without following a symbolic link anywhere on it; relative to `dir` and never
// above it when `beneath`.
UniqueFd open_no_links(int dir, const std::string& path, int flags, bool beneath) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags) | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof(how))));
  if (fd.valid() || errno != ENOSYS) return fd;
  // Older kernels: one name below `dir`, or a path whose fully resolved form is the path itself.
  if (beneath) {
    if (path.find('/') != std::string::npos || path == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
  } else {
    auto resolved = canonical_of(path);
    if (resolved && *resolved != fs::absolute(path).lexically_normal()) {
      errno = ELOOP;
      return UniqueFd();
    }
  }
  return UniqueFd(::openat(dir, path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

std::string_view trim_config_line(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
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
  const auto cannot_open = [&](int error) -> Result<UniqueFd> {
    if (error == ELOOP) return fail("Config file is reached through a symbolic link: " + config_path);
    return fail("Cannot open config file " + config_path + ": " + os_error_text(error));
  };
  // The folder is opened first and the file beneath it, so the folder checked is the file's own.
  const std::string folder_text = config_folder_of(config_path);
  const std::string folder_path = folder_text.empty() ? "." : folder_text;
  const size_t slash = config_path.rfind('/');
  const std::string name = slash == std::string::npos ? config_path : config_path.substr(slash + 1);
  if (name.empty()) return fail("Config file is not a regular file: " + config_path);
  UniqueFd folder = open_no_links(AT_FDCWD, folder_path, O_PATH | O_DIRECTORY, false);
  if (!folder.valid()) return cannot_open(errno);
  UniqueFd fd = open_no_links(folder.get(), name, O_RDONLY | O_NOCTTY | O_NONBLOCK, true);
  if (!fd.valid()) return cannot_open(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return cannot_open(errno);
  if (!S_ISREG(st.st_mode)) return fail("Config file is not a regular file: " + config_path);
  if (st.st_uid != caller) return fail("Config file is not owned by the caller: " + config_path);
  // The core, running as root, writes into this folder: it must be the caller's and closed to others.
  if (::fstat(folder.get(), &st) != 0) return cannot_open(errno);
  if (st.st_uid != caller) return fail("Config folder is not owned by the caller: " + folder_path);
  if ((st.st_mode & 022) != 0) return fail("Config folder is writable by others: " + folder_path);
  return fd;
}

ConfigLines ConfigLines::read_from(int fd) {
  constexpr size_t kMaxBytes = 16 << 20;
  std::string text;
  std::vector<char> buffer(1 << 16);
  off_t offset = 0;
  while (text.size() < kMaxBytes) {
    const ssize_t n = ::pread(fd, buffer.data(), std::min(buffer.size(), kMaxBytes - text.size()), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
    offset += n;
  }
  return ConfigLines(text);
}

ConfigLines::ConfigLines(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_config_line(text.substr(start, end - start));
    // A key alone ("proxy-groups:") holds nothing of the user's and is common in the core's messages.
    if (line.size() >= kMinLength && !line.ends_with(':')) {
      auto& same = by_prefix_[std::string(line.substr(0, kMinLength))];
      if (std::find(same.begin(), same.end(), line) == same.end()) same.emplace_back(line);
    }
    start = end + 1;
  }
}

bool ConfigLines::found_in(std::string_view line) const {
  if (by_prefix_.empty()) return false;
  std::string key;
  for (size_t i = 0; i + kMinLength <= line.size(); ++i) {
    key.assign(line.substr(i, kMinLength));
    const auto it = by_prefix_.find(key);
    if (it == by_prefix_.end()) continue;
    for (const auto& candidate : it->second) {
      if (line.substr(i).starts_with(candidate)) return true;
    }
  }
  return false;
}

CoreSlot::CoreSlot(fs::path installation_folder) : installation_folder_(std::move(installation_folder)) {}

CoreSlot::~CoreSlot() { kill_core_process(); }

Status CoreSlot::start_core(const std::string& config_path, const std::string& core_path, uid_t caller) {
  log_core("start_core called: config=" + escape_control(config_path) + ", core=" + escape_control(core_path));
  const auto refuse = [](std::string message) -> Status {
    log_core(escape_control(message));
    return fail(std::move(message));
  };
  if (!exists_at(config_path)) return refuse("Config file not found: " + config_path);
  if (!exists_at(core_path)) return refuse("Core binary not found: " + core_path);
  auto core = canonical_of(core_path);
  if (!core) return refuse("Core binary cannot be resolved: " + core_path + ": " + core.error());
  if (!lies_inside(*core, installation_folder_)) {
    return refuse("Core binary is outside the installation folder: " + core->string());
  }
  // Of the installation's files only its own core program: never the service, another file there, nor a file of
  // the core's name in one of its subfolders.
  if (*core != installation_folder_ / kCoreProgramName) {
    return refuse("Core binary is not the core program: " + core->string());
  }
  auto config = open_config_for(config_path, caller);
  if (!config) return refuse(config.error());
  auto lines = std::make_shared<const ConfigLines>(ConfigLines::read_from(config->get()));

  std::lock_guard lock(mutex_);
  if (!may_replace(caller)) return refuse(kNotYourCore);
  if (core_) {
    log_core("Stopping existing core process...");
    if (!core_->ended) end_process(core_->pid);
    core_->ended = true;
  }
  const std::string config_dir = config_folder_of(config_path);
  log_core("Config dir: " + escape_control(config_dir));
  auto spawned = spawn_core(*core, config_dir, *config);
  if (!spawned) return refuse("Failed to spawn core process: " + spawned.error());
  log_core("Core process spawned with PID: " + std::to_string(spawned->pid));
  try {
    std::thread(read_core_output, std::move(spawned->out), "[mihomo stdout] ", lines).detach();
    std::thread(read_core_output, std::move(spawned->err), "[mihomo stderr] ", lines).detach();
  } catch (const std::system_error& e) {
    // A core whose output nobody reads would stall; it is not left running.
    end_process(spawned->pid);
    return refuse(std::string("Failed to start core output reader: ") + e.what());
  }
  core_ = Record{spawned->pid, false, caller};
  log_core("Core process started successfully");
  return {};
}

void CoreSlot::kill_core_process() {
  std::lock_guard lock(mutex_);
  if (!core_) return;
  if (!core_->ended) end_process(core_->pid);
  core_.reset();
}

bool CoreSlot::may_replace(uid_t caller) {
  if (!core_) return true;
  const CoreCaller who{std::to_string(caller), caller == 0};
  const std::string owner = std::to_string(core_->owner);
  if (core_->ended || may_control_core(true, owner, who)) return true;
  // A core that has exited by itself is nobody's to keep: reap it and let the caller go on.
  pid_t reaped;
  while ((reaped = ::waitpid(core_->pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (reaped != 0) core_->ended = true;
  return may_control_core(!core_->ended, owner, who);
}

Status CoreSlot::stop_core_for(uid_t caller) {
  std::lock_guard lock(mutex_);
  if (!may_replace(caller)) {
    log_core(std::string(kNotYourCore) + ": STOP from uid " + std::to_string(caller) + " refused");
    return fail(kNotYourCore);
  }
  if (!core_) return {};
  if (!core_->ended) end_process(core_->pid);
  core_.reset();
  return {};
}

std::string CoreSlot::status() {
  std::lock_guard lock(mutex_);
  if (!core_) return "Stopped";
  // A core that has exited by itself is reaped here, so a client asking after it learns that it is gone.
  if (!core_->ended) {
    pid_t reaped;
    while ((reaped = ::waitpid(core_->pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped != 0) {
      core_->ended = true;
      log_core("Core process " + std::to_string(core_->pid) + " has exited");
    }
  }
  return core_->ended ? "Stopped" : "Running|" + std::to_string(core_->pid);
}

}  // namespace tv::service
