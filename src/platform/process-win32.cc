// The child-process facility (utils/process.h) on Windows: CreateProcessW from an argument vector quoted by
// the command-line rules, CREATE_NO_WINDOW, output through anonymous pipes read line by line, and a handle
// that owns the process so a reused process id is never terminated.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32_text.h"
#include "utils/process.h"

namespace tv {
namespace {

std::atomic<unsigned long> g_fail_kill{0};
// Inheritable handles exist only while this is held, so a child started at the same time on another
// thread never inherits the ends of our pipes (which would keep them open after our child ends).
std::mutex g_spawn_mutex;

// Reads one output pipe and hands each line to its callback until the stream ends or the owner stops it.
struct Reader {
  win32::Handle pipe;
  LineCallback callback;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool stopped = false;

  void deliver(std::string line) {
    std::lock_guard lock(mutex);
    if (!stopped && callback) callback(std::move(line));
  }

  void run() {
    std::string pending;
    char buffer[8192];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(pipe.get(), buffer, sizeof(buffer), &n, nullptr) || n == 0) break;
      pending.append(buffer, n);
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        size_t stop = end;
        if (stop > start && pending[stop - 1] == '\r') --stop;
        deliver(pending.substr(start, stop - start));
      }
      pending.erase(0, start);
    }
    if (!pending.empty()) deliver(std::move(pending));
    pipe.reset();
    std::lock_guard lock(mutex);
    done = true;
    done_cv.notify_all();
  }
};

Result<std::shared_ptr<Reader>> start_reader(LineCallback callback, HANDLE read_end) {
  auto reader = std::make_shared<Reader>();
  reader->pipe = win32::Handle(read_end);
  reader->callback = std::move(callback);
  try {
    std::thread([reader] { reader->run(); }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
  return reader;
}

// The environment block: ours with `extra` added or replaced (names compared without letter case).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra) {
    const std::wstring wname = win32::widen(name);
    std::erase_if(entries, [&](const std::wstring& e) {
      return e.size() > wname.size() && e[wname.size()] == L'=' &&
             CompareStringOrdinal(e.data(), static_cast<int>(wname.size()), wname.data(),
                                  static_cast<int>(wname.size()), TRUE) == CSTR_EQUAL;
    });
    entries.push_back(wname + L"=" + win32::widen(value));
  }
  std::wstring out;
  for (const auto& e : entries) out.append(e).push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

}  // namespace

struct Child::State {
  win32::Handle process;
  pid_t pid = 0;
  std::mutex mutex;
  std::optional<ExitStatus> status;
  std::vector<std::shared_ptr<Reader>> readers;

  std::optional<ExitStatus> poll(DWORD wait_ms) {
    {
      std::lock_guard lock(mutex);
      if (status) return status;
    }
    if (WaitForSingleObject(process.get(), wait_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    std::lock_guard lock(mutex);
    if (!status) status = ExitStatus{static_cast<int>(code), std::nullopt};
    return status;
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  if (!state_) return;
  // A child still starting up may miss a termination: ask again until it has ended.
  while (!state_->poll(0)) {
    TerminateProcess(state_->process.get(), 1);
    state_->poll(1000);
  }
}

pid_t Child::pid() const { return state_->pid; }

std::optional<ExitStatus> Child::try_wait() { return state_->poll(0); }

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto ms = std::max<long long>(0, std::min<long long>(timeout.count(), INFINITE - 1));
  return state_->poll(static_cast<DWORD>(ms));
}

ExitStatus Child::wait() { return *state_->poll(INFINITE); }

Status Child::kill() {
  if (state_->poll(0)) return {};
  if (const unsigned long error = g_fail_kill.load(); error != 0) return fail(win32::error_text(error));
  if (!TerminateProcess(state_->process.get(), 1)) {
    const DWORD error = GetLastError();
    // A process that has just ended refuses termination; that counts as killed.
    if (state_->poll(0)) return {};
    return fail(win32::error_text(error));
  }
  return {};
}

void Child::terminate() { [[maybe_unused]] auto killed = kill(); }

void Child::finish_output(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto& reader : state_->readers) {
    std::unique_lock lock(reader->mutex);
    reader->done_cv.wait_until(lock, deadline, [&] { return reader->done; });
    // A reader still blocked (a grandchild holds the pipe) ends on its own later; it calls nobody now.
    reader->stopped = true;
  }
}

void fail_child_signals_for_tests(int error) { g_fail_kill.store(static_cast<unsigned long>(error)); }

// Children tied to us sit in one job that Windows closes when this process ends, however it ends; closing it
// kills them.
HANDLE kill_on_close_job() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return created;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(created);
      return HANDLE(nullptr);
    }
    return created;
  }();
  return job;
}

Result<Child> spawn(const std::vector<std::string>& argv, SpawnOptions options) {
  if (argv.empty()) return fail(win32::error_text(ERROR_INVALID_PARAMETER));
  std::wstring command = win32::widen(win32::command_line(argv));
  std::wstring environment = environment_block(options.env);
  const std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::lock_guard spawn_lock(g_spawn_mutex);
  win32::Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr));
  win32::Handle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr));
  // One pipe per captured stream: we keep the read end (not inherited), the child gets the write end.
  win32::Handle out_read, out_write, err_read, err_write;
  const auto make_pipe = [&](win32::Handle& read_end, win32::Handle& write_end) -> bool {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0)) return false;
    read_end.reset(r);
    write_end.reset(w);
    return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
  };
  if ((options.on_stdout && !make_pipe(out_read, out_write)) || (options.on_stderr && !make_pipe(err_read, err_write))) {
    return fail(win32::last_error_text());
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = options.on_stdout ? out_write.get() : null_out.get();
  startup.hStdError = options.on_stderr ? err_write.get() : null_out.get();
  PROCESS_INFORMATION info{};
  // A tied child starts suspended, so it runs no code before it is in the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (options.die_with_parent ? CREATE_SUSPENDED : 0);
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                      cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
    return fail(win32::last_error_text());
  }
  if (options.die_with_parent) {
    const HANDLE job = kill_on_close_job();
    if (job == nullptr || !AssignProcessToJobObject(job, info.hProcess)) {
      auto error = win32::last_error_text();
      TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
      return fail(error);
    }
    ResumeThread(info.hThread);
  }
  CloseHandle(info.hThread);
  auto state = std::make_unique<Child::State>();
  state->process = win32::Handle(info.hProcess);
  state->pid = static_cast<pid_t>(info.dwProcessId);
  // Our copies of the child's ends go, so each stream ends when the child (and its children) close theirs.
  out_write.reset();
  err_write.reset();
  Child child(std::move(state));
  for (auto [callback, read_end] : {std::pair{&options.on_stdout, &out_read}, std::pair{&options.on_stderr, &err_read}}) {
    if (!*callback) continue;
    auto reader = start_reader(std::move(*callback), read_end->release());
    if (!reader) {
      child.terminate();
      return fail("Failed to start output reader: " + reader.error());
    }
    child.state_->readers.push_back(std::move(*reader));
  }
  return child;
}

Result<RunOutput> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      std::optional<std::filesystem::path> cwd) {
  auto out = std::make_shared<std::vector<std::string>>();
  auto err = std::make_shared<std::vector<std::string>>();
  SpawnOptions options;
  options.cwd = std::move(cwd);
  options.on_stdout = [out](std::string line) { out->push_back(std::move(line)); };
  options.on_stderr = [err](std::string line) { err->push_back(std::move(line)); };
  auto child = spawn(argv, std::move(options));
  if (!child) return fail(std::move(child).error());
  auto status = child->wait_for(timeout);
  if (!status) {
    do {
      child->terminate();  // repeated: a child still starting up may miss the first one
    } while (!child->wait_for(std::chrono::seconds(1)));
    child->finish_output(std::chrono::seconds(1));
    return fail("timed out");
  }
  child->finish_output(std::chrono::seconds(5));
  const auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
  };
  return RunOutput{*status, join(*out), join(*err)};
}

}  // namespace tv
