#include "pipe_server.h"

#include <windows.h>
#include <sddl.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "core_slot.h"
#include "platform/overlapped_io.h"
#include "request_text.h"
#include "routine_exchange.h"
#include "svc_log.h"

namespace tv::service {
namespace {

using Clock = std::chrono::steady_clock;

std::string code_text(DWORD code) { return std::to_string(code); }

// Waits for a client on `pipe`; false when the stop event ended the wait or the wait failed (`error`). Each time
// the wait's deadline passes `idle` runs and answers the next one (none: wait on).
bool wait_for_client(HANDLE pipe, HANDLE stop_event, DWORD& error,
                     const std::function<std::optional<Clock::time_point>()>& idle) {
  win32::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  error = 0;
  if (ConnectNamedPipe(pipe, &overlapped)) return true;
  error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED) {
    error = 0;
    return true;
  }
  if (error != ERROR_IO_PENDING) return false;
  HANDLE waits[2] = {event.get(), stop_event};
  DWORD waited = WAIT_TIMEOUT;
  for (auto next = idle(); waited == WAIT_TIMEOUT; next = idle()) {
    waited = WaitForMultipleObjects(2, waits, FALSE, next ? win32::ms_until(*next) : INFINITE);
  }
  DWORD bytes = 0;
  if (waited != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
    error = ERROR_OPERATION_ABORTED;
    return false;
  }
  if (!GetOverlappedResult(pipe, &overlapped, &bytes, FALSE)) {
    error = GetLastError();
    return error == ERROR_PIPE_CONNECTED;
  }
  error = 0;
  return true;
}

// Lets the client read the whole reply before the disconnect: waits, bounded, until it closes its end.
void wait_until_client_closes(HANDLE pipe, Clock::time_point deadline, HANDLE stop_event) {
  char sink[kPipeBufferBytes];
  for (;;) {
    const auto read = win32::overlapped_io(pipe, false, sink, sizeof(sink), deadline, stop_event);
    if (read.error != 0 && read.error != ERROR_MORE_DATA) return;
  }
}

// The user SID of `token`, held in `buffer`; null when it cannot be read.
PSID token_user(HANDLE token, std::vector<unsigned char>& buffer) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.assign(size == 0 ? sizeof(TOKEN_USER) : size, 0);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) return nullptr;
  return reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
}

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::string narrow = win32::narrow(text);
  LocalFree(text);
  return narrow;
}

FILETIME now_as_file_time() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return now;
}

// The user of the process that connected on `pipe`, for a client that sent nothing to impersonate it by. A
// process made after `connected` is not the client but a later one that got its id: it names nobody.
CoreCaller connecting_user(HANDLE pipe, const FILETIME& connected) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return {};
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!process.valid() || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user) ||
      CompareFileTime(&created, &connected) > 0) {
    return {};
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return {};
  win32::Handle owned(token);
  std::vector<unsigned char> buffer;
  const PSID sid = token_user(token, buffer);
  return sid != nullptr ? CoreCaller{sid_text(sid), false} : CoreCaller{};
}

}  // namespace

// The server loop's IPC lines: routine exchanges counted, and each iteration's first line after its number when
// that is the first or a hundredth. Only iterations that write lines are numbered, so routine ones bring no number
// forward.
class PipeServer::LoopLines {
 public:
  explicit LoopLines(Clock::duration io_timeout) : counted(log_ipc, io_timeout) {}

  void next_iteration() { opened_ = false; }
  // Begins the lines of the connected client, named `who`: "Client connected".
  void begin_client(std::string who) {
    client_ = std::move(who);
    write("Client connected");
  }
  // Ends them, when they have begun: "Client disconnected".
  void end_client() {
    if (!client_) return;
    write("Client disconnected");
    client_.reset();
  }
  // A line about the client whose lines have begun, else of the loop's own; empty: only the iteration's number.
  void write(std::string_view message) {
    const auto put = [this](std::string_view text) { client_ ? counted.line_for(*client_, text) : counted.line(text); };
    if (!opened_) {
      opened_ = true;
      if (++iteration_ == 1 || iteration_ % 100 == 0) put("IPC loop iteration " + std::to_string(iteration_));
    }
    if (!message.empty()) put(message);
  }

  ExchangeLog counted;

 private:
  long long iteration_ = 0;
  bool opened_ = false;
  std::optional<std::string> client_;
};

unsigned long pipe_open_mode() { return PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE; }
unsigned long pipe_mode() { return PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS; }

PipeServer::PipeServer(std::string pipe_name, std::chrono::milliseconds io_timeout, PipeHandler handler,
                       RoutineCheck routine)
    : pipe_name_(std::move(pipe_name)),
      io_timeout_(io_timeout),
      handler_(std::move(handler)),
      routine_(std::move(routine)),
      stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void PipeServer::wake() { SetEvent(stop_event_.get()); }

void PipeServer::run(const std::atomic<bool>& running) {
  log_service("IPC server thread started");
  log_ipc("IPC server starting, pipe name: " + pipe_name_);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
    log_ipc("Security descriptor created: full access for SYSTEM and Administrators, read/write for Authenticated Users");
  } else {
    descriptor = nullptr;
    log_ipc("Failed to create security descriptor, error: " + code_text(GetLastError()));
    log_ipc("Using default security descriptor (may fail for non-admin users)");
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const std::wstring name = win32::widen(pipe_name_);

  LoopLines lines(io_timeout_);
  for (bool first = true; running.load(); first = false) {
    lines.next_iteration();
    if (first) lines.write({});
    win32::Handle pipe(CreateNamedPipeW(name.c_str(), pipe_open_mode(), pipe_mode(), 1, kPipeBufferBytes,
                                        kPipeBufferBytes, 0, descriptor != nullptr ? &attributes : nullptr));
    if (!pipe.valid()) {
      lines.write("CreateNamedPipeW failed, error: " + code_text(GetLastError()));
      WaitForSingleObject(stop_event_.get(), 100);
      continue;
    }
    if (first) lines.write("Pipe created successfully, waiting for client...");
    DWORD error = 0;
    const bool connected = wait_for_client(pipe.get(), stop_event_.get(), error, [&lines] {
      lines.counted.end_due();
      return lines.counted.next_end();
    });
    if (!running.load()) {
      DisconnectNamedPipe(pipe.get());
      continue;
    }
    if (!connected && error == ERROR_NO_DATA) {  // a client that came and closed before the wait: no request
      lines.counted.count(caller_name(connecting_user(pipe.get(), now_as_file_time())), Routine::NoRequest);
      continue;
    }
    if (!connected) {
      lines.write("ConnectNamedPipe failed, error: " + code_text(error));
      continue;
    }
    serve(pipe.get(), lines);
    DisconnectNamedPipe(pipe.get());
    pipe.reset();
    lines.end_client();
  }
  lines.counted.end_all();
  if (descriptor != nullptr) LocalFree(descriptor);
  log_ipc("IPC server stopped");
  log_service("IPC server thread exiting");
}

// One client on the connected `pipe`: its request read, answered and its end awaited.
void PipeServer::serve(void* pipe, LoopLines& lines) {
  const FILETIME connected_at = now_as_file_time();
  std::string request(kMaxRequestBytes, '\0');
  const auto read = win32::overlapped_io(pipe, false, request.data(), static_cast<DWORD>(request.size()),
                                         Clock::now() + io_timeout_, stop_event_.get());
  // A request longer than one buffer is served from its first 4096 bytes.
  if ((read.error != 0 && read.error != ERROR_MORE_DATA) || read.bytes == 0) {
    lines.counted.count(caller_name(connecting_user(pipe, connected_at)),
                        read.error == WAIT_TIMEOUT ? Routine::TimedOut : Routine::NoRequest);
    return;
  }
  request.resize(read.bytes);
  const CoreCaller caller = client_identity(pipe);
  const bool routine = routine_ && routine_(request);
  if (!routine) lines.begin_client(caller_name(caller));
  std::string reply = handler_(request, caller, pipe);
  if (!routine) lines.write("Sending response: " + escape_control(reply));
  const auto written = win32::overlapped_io(pipe, true, reply.data(), static_cast<DWORD>(reply.size()),
                                            Clock::now() + io_timeout_, stop_event_.get());
  if (written.error != 0) {
    // A routine exchange that could not be answered is told as any other.
    if (routine) {
      lines.begin_client(caller_name(caller));
      lines.write("Sending response: " + escape_control(reply));
    }
    lines.write("WriteFile failed, error: " + code_text(written.error));
  } else if (routine) {
    lines.counted.count(caller_name(caller), Routine::Status, reply);
  }
  wait_until_client_closes(pipe, Clock::now() + io_timeout_, stop_event_.get());
}

namespace {

// The identity in an impersonation token: its user SID, and administrator rights in effect.
CoreCaller identity_of(HANDLE token) {
  CoreCaller caller;
  std::vector<unsigned char> buffer;
  const PSID user = token_user(token, buffer);
  if (user == nullptr) return caller;
  caller.user = sid_text(user);
  BOOL admin = FALSE;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                               &admins)) {
    // Only an enabled group counts: a filtered (not elevated) administrator token has it deny-only.
    if (!CheckTokenMembership(token, admins, &admin)) admin = FALSE;
    FreeSid(admins);
  }
  caller.privileged = IsWellKnownSid(user, WinLocalSystemSid) || admin;
  return caller;
}

}  // namespace

CoreCaller client_identity(void* pipe) {
  if (!ImpersonateNamedPipeClient(pipe)) return {};
  CoreCaller caller;
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    win32::Handle owned(token);
    caller = identity_of(token);
  }
  // Going on with the client's rights would be worse than ending the service.
  if (!RevertToSelf()) std::abort();
  return caller;
}

Status client_may_read(void* pipe, const std::string& config_path) {
  if (!ImpersonateNamedPipeClient(pipe)) {
    return fail("Cannot check the caller's rights: " + win32::last_error_text());
  }
  win32::Handle file(CreateFileW(win32::widen(config_path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const DWORD error = GetLastError();
  // Going on with the client's rights would be worse than ending the service.
  if (!RevertToSelf()) std::abort();
  if (!file.valid()) return fail("Config file cannot be read by the caller: " + config_path + ": " + win32::error_text(error));
  return {};
}

}  // namespace tv::service
