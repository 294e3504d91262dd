// A stand-in for `systemctl`, so installing, starting, stopping and querying the helper service run
// for real without systemd. Units live in $TESSAVORN_UNIT_DIR; what runs is recorded in its
// ".standin" folder. Commands: daemon-reload, start, stop, is-active, show [-p/--property] [--value].
// `start` runs ExecStart= detached with its own NOTIFY_SOCKET and, for Type=notify, waits for
// "READY=1" (TESSAVORN_SYSTEMCTL_TIMEOUT_MS, 10 s by default).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// exec stays empty when the file has no ExecStart= line, which start() reports as an error; notify
// decides whether start() waits for readiness.
struct Unit {
  std::vector<std::string> exec;
  bool notify = false;
};

// What the state file records about a unit's process.
struct Record {
  // One word without blanks, since the state file separates its fields by blanks: inactive,
  // activating, active, deactivating or failed.
  std::string state = "inactive";
  pid_t pid = 0;
  // Kept with the pid to tell this process from a later one that was given the same number.
  unsigned long long start_time = 0;
};

fs::path unit_dir() {
  const char* dir = std::getenv("TESSAVORN_UNIT_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/etc/systemd/system";
}

fs::path state_dir() { return unit_dir() / ".standin"; }

std::chrono::milliseconds start_timeout() {
  const char* text = std::getenv("TESSAVORN_SYSTEMCTL_TIMEOUT_MS");
  // atol gives 0 for text that is not a number, so unset, unreadable, zero and negative values all
  // lead to the default. stop() uses the same limit.
  const long ms = text != nullptr ? std::atol(text) : 0;
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(10000);
}

// Splits an ExecStart= value the way the service manager does for what this project writes:
// words, double-quoted words with C escapes, and doubled "%" and "$".
std::vector<std::string> split_command(const std::string& value) {
  // For example, "/opt/a b/x" in double quotes followed by 50%% gives the two words /opt/a b/x and
  // 50%. Quotes may open and close inside a word, and an empty pair of them gives an empty word.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    // Without this check, blanks at the end of the line would add an empty word.
    if (i >= value.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < value.size(); ++i) {
      const char c = value[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
        break;
      } else if ((c == '%' || c == '$') && i + 1 < value.size() && value[i + 1] == c) {
        word.push_back(c);
        ++i;
      } else if (c == '\\' && i + 1 < value.size()) {
        const char e = value[++i];
        // Here i stands on the x. For \x41 the two digits after it give "A", and i += 2 leaves i
        // on the last digit, from where the loop's own ++i goes on.
        if (e == 'x' && i + 2 < value.size()) {
          word.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          word.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        }
      } else {
        word.push_back(c);
      }
    }
    words.push_back(word);
  }
  return words;
}

// Looks at two settings and ignores sections. A later ExecStart= line replaces an earlier one, and
// Type=notify must be the whole line. No value means that the file could not be opened, which
// callers treat as an unknown unit.
std::optional<Unit> read_unit(const std::string& name) {
  std::ifstream in(unit_dir() / name);
  if (!in) return std::nullopt;
  Unit unit;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("ExecStart=")) unit.exec = split_command(line.substr(10));
    if (line == "Type=notify") unit.notify = true;
  }
  return unit;
}

// The kernel's start time of `pid`, or nothing when it has ended (a zombie counts as ended).
std::optional<unsigned long long> process_start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The process name in parentheses may itself contain blanks and ")", so counting starts after
  // the last ")". The state is field 3, and skipping 18 more leads to field 22, the start time.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return std::nullopt;
  std::string skip;
  for (int i = 0; i < 18; ++i) fields >> skip;  // fields 4..21
  unsigned long long start = 0;
  fields >> start;
  return start;
}

// An ended process yields no start time, which is unequal to any stored number, 0 included.
bool alive(const Record& r) { return r.pid > 0 && process_start_time(r.pid) == r.start_time; }

Record read_record(const std::string& name) {
  Record r;
  std::ifstream in(state_dir() / (name + ".state"));
  in >> r.state >> r.pid >> r.start_time;
  if (!in) return Record{};
  // Each command is a new process, so this is where a service that died by itself is noticed. Only
  // the returned record changes, not the file.
  if (r.state != "inactive" && r.state != "failed" && !alive(r)) r.state = "inactive";
  return r;
}

void write_record(const std::string& name, const Record& r) {
  fs::create_directories(state_dir());
  const fs::path target = state_dir() / (name + ".state");
  const fs::path temp = target.string() + ".tmp" + std::to_string(::getpid());
  // The unnamed stream closes at the end of this statement, so the text is written out before the
  // rename. The rename swaps the file in one step, so another command reads the old record or the
  // new one, not a part; the pid in the name keeps concurrent writers apart.
  std::ofstream(temp) << r.state << ' ' << r.pid << ' ' << r.start_time << '\n';
  fs::rename(temp, target);
}

int not_found(const std::string& verb, const std::string& name) {
  std::cerr << "Failed to " << verb << " " << name << ": Unit " << name << " not found.\n";
  return 5;
}

// Datagrams keep each notification a message of its own, and close-on-exec keeps this end out of
// the service. The address is zeroed and one byte is spared, so the copied path stays terminated.
int bind_notify_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
  return fd;
}

// The parent returns at once with the child's pid. The rest runs in the child, which gets its own
// session so that it can go on after this command has ended.
pid_t launch(const Unit& unit, const std::string& name, const fs::path& notify_path) {
  const std::string journal = (state_dir() / (name + ".journal")).string();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  const int null = ::open("/dev/null", O_RDONLY);
  // Opened for appending, so the output of earlier starts stays in the journal.
  const int log = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::dup2(null, 0);
  ::dup2(log, 1);
  ::dup2(log, 2);
  ::close_range(3, ~0U, 0);  // the service must not hold our caller's pipes open
  ::setenv("NOTIFY_SOCKET", notify_path.c_str(), 1);
  // Like the real manager, every started unit gets an invocation id of 32 hex digits.
  char id[33];
  std::snprintf(id, sizeof(id), "%08x%08x%08x%08x", static_cast<unsigned>(::getpid()), static_cast<unsigned>(::time(nullptr)),
                0x7e55a0u, static_cast<unsigned>(::getppid()));
  ::setenv("INVOCATION_ID", id, 1);
  std::vector<char*> argv;
  // The pointers borrow the words of unit, which live until execv replaces the process. execv does
  // not search PATH, so the first word must be a path.
  for (const auto& word : unit.exec) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  // Reached only if execv failed. stderr is the journal by now, so the reason ends up there.
  std::perror("execv");
  ::_exit(127);
}

// Waits for "READY=1" from the started process; false when it ends or the time runs out first.
bool wait_ready(int notify_fd, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + start_timeout();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{notify_fd, POLLIN, 0};
    // Waiting in slices of 50 ms lets the loop notice a child that has ended long before the
    // deadline.
    if (::poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(notify_fd, buffer, sizeof(buffer), 0);
      const std::string message(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      // The added line breaks make READY=1 match only as a whole line: it is found after
      // "STATUS=up" on a line before it, but not inside "NOTREADY=1".
      if (("\n" + message + "\n").find("\nREADY=1\n") != std::string::npos) return true;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
  }
  return false;
}

int start(const std::string& name) {
  const auto unit = read_unit(name);
  if (!unit) return not_found("start", name);
  if (read_record(name).state == "active") return 0;
  if (unit->exec.empty()) {
    std::cerr << "Unit " << name << " has no ExecStart=.\n";
    return 1;
  }
  fs::create_directories(state_dir());
  const fs::path notify_path = state_dir() / ("notify-" + std::to_string(::getpid()));
  // bind() fails on a path that exists, so a socket file left by an earlier command with the same
  // pid must go first.
  fs::remove(notify_path);
  const int notify_fd = bind_notify_socket(notify_path);
  const pid_t pid = launch(*unit, name, notify_path);
  const Record starting{"activating", pid, process_start_time(pid).value_or(0)};
  // Written before the wait, so other commands see "activating" in the meantime.
  write_record(name, starting);
  // Without Type=notify the unit counts as started once it is forked. If it dies soon after,
  // read_record() reports it as inactive.
  const bool ready = !unit->notify || wait_ready(notify_fd, pid);
  ::close(notify_fd);
  fs::remove(notify_path);
  if (!ready) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    write_record(name, Record{"failed", 0, 0});
    std::cerr << "Job for " << name << " failed.\n";
    return 1;
  }
  // The start time read after the fork still holds, since exec does not change it.
  write_record(name, Record{"active", pid, starting.start_time});
  return 0;
}

int stop(const std::string& name) {
  if (!read_unit(name)) return not_found("stop", name);
  Record r = read_record(name);
  if (r.state == "inactive" || r.state == "failed") return 0;
  write_record(name, Record{"deactivating", r.pid, r.start_time});
  ::kill(r.pid, SIGTERM);
  // The service was started by an earlier command and is not a child of this one, so waitpid
  // cannot be used; alive() polls /proc instead.
  const auto deadline = std::chrono::steady_clock::now() + start_timeout();
  while (alive(r) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Checked again, so the kill goes out only if the same process is still there after the
  // deadline.
  if (alive(r)) ::kill(r.pid, SIGKILL);
  write_record(name, Record{});
  return 0;
}

// An unknown unit is no error here: it shows LoadState=not-found with exit code 0, where start and
// stop return 5.
int show(const std::string& name, const std::vector<std::string>& wanted, bool value_only) {
  const bool loaded = read_unit(name).has_value();
  const Record r = read_record(name);
  const std::map<std::string, std::string> all{
      {"Id", name},
      {"LoadState", loaded ? "loaded" : "not-found"},
      {"ActiveState", loaded ? r.state : "inactive"},
      {"MainPID", std::to_string(r.state == "active" ? r.pid : 0)},
  };
  std::vector<std::string> keys = wanted;
  if (keys.empty()) keys = {"Id", "LoadState", "ActiveState", "MainPID"};
  for (const auto& key : keys) {
    const auto it = all.find(key);
    // Properties outside the table are left out of the output without a message.
    if (it == all.end()) continue;
    std::cout << (value_only ? "" : key + "=") << it->second << "\n";
  }
  return 0;
}

// "Id,MainPID" adds two keys. Repeated options extend the same list, and show() prints in its
// order.
void add_properties(std::vector<std::string>& keys, const std::string& list) {
  std::stringstream in(list);
  for (std::string key; std::getline(in, key, ',');) keys.push_back(key);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> words, properties;
  bool value_only = false;
  // Options may stand before or after the words, and unknown ones such as --quiet are ignored. The
  // first word is the verb and the second the unit; further words have no effect.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--value") value_only = true;
    else if (a.starts_with("--property=")) add_properties(properties, a.substr(11));
    else if ((a == "-p" || a == "--property") && i + 1 < args.size()) add_properties(properties, args[++i]);
    else if (a.starts_with("-p") && a.size() > 2) add_properties(properties, a.substr(2));
    else if (!a.starts_with("-")) words.push_back(a);
  }
  if (words.empty()) {
    std::cerr << "Too few arguments.\n";
    return 1;
  }
  const std::string verb = words[0];
  // Unit files are read anew by each command, so there is nothing to reload. The verb takes no
  // unit, hence its place before the next check.
  if (verb == "daemon-reload") return 0;
  if (words.size() < 2) {
    std::cerr << "Too few arguments.\n";
    return 1;
  }
  const std::string& name = words[1];
  if (verb == "start") return start(name);
  if (verb == "stop") return stop(name);
  if (verb == "show") return show(name, properties, value_only);
  if (verb == "is-active") {
    const std::string state = read_unit(name) ? read_record(name).state : "inactive";
    std::cout << state << "\n";
    // Only "active" gives 0; a unit that is still activating gives 3, like a stopped or unknown
    // one.
    return state == "active" ? 0 : 3;
  }
  std::cerr << "Unknown command verb " << verb << ".\n";
  return 1;
}
