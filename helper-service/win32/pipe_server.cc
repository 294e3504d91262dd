#include "pipe_server.h"

#include <windows.h>
#include <sddl.h>

#include <cstdlib>
#include <vector>

#include "platform/overlapped_io.h"
#include "request_text.h"
#include "svc_log.h"

namespace tv::service {
namespace {

using Clock = std::chrono::steady_clock;

std::string code_text(DWORD code) { return std::to_string(code); }

// Waits for a client on `pipe`; false when the stop event ended the wait or the wait failed (`error`).
bool wait_for_client(HANDLE pipe, HANDLE stop_event, DWORD& error) {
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
  const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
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

}  // namespace

unsigned long pipe_open_mode() { return PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE; }
unsigned long pipe_mode() { return PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS; }

PipeServer::PipeServer(std::string pipe_name, std::chrono::milliseconds io_timeout, PipeHandler handler)
    : pipe_name_(std::move(pipe_name)),
      io_timeout_(io_timeout),
      handler_(std::move(handler)),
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

  long long iteration = 0;
  while (running.load()) {
    ++iteration;
    if (iteration == 1 || iteration % 100 == 0) log_ipc("IPC loop iteration " + std::to_string(iteration));
    win32::Handle pipe(CreateNamedPipeW(name.c_str(), pipe_open_mode(), pipe_mode(), 1, kPipeBufferBytes,
                                        kPipeBufferBytes, 0, descriptor != nullptr ? &attributes : nullptr));
    if (!pipe.valid()) {
      log_ipc("CreateNamedPipeW failed, error: " + code_text(GetLastError()));
      WaitForSingleObject(stop_event_.get(), 100);
      continue;
    }
    if (iteration == 1) log_ipc("Pipe created successfully, waiting for client...");
    DWORD error = 0;
    const bool connected = wait_for_client(pipe.get(), stop_event_.get(), error);
    if (!running.load()) {
      DisconnectNamedPipe(pipe.get());
      continue;
    }
    if (!connected) {
      log_ipc("ConnectNamedPipe failed, error: " + code_text(error));
      continue;
    }
    log_ipc("Client connected");

    std::string request(kMaxRequestBytes, '\0');
    const auto read = win32::overlapped_io(pipe.get(), false, request.data(), static_cast<DWORD>(request.size()),
                                           Clock::now() + io_timeout_, stop_event_.get());
    // A request longer than one buffer is served from its first 4096 bytes.
    const bool read_ok = read.error == 0 || read.error == ERROR_MORE_DATA;
    if (!read_ok || read.bytes == 0) {
      log_ipc("ReadFile failed or empty, success=" + std::string(read_ok ? "1" : "0") +
              ", bytes_read=" + std::to_string(read.bytes) + ", error=" + code_text(read_ok ? 0 : read.error));
    } else {
      request.resize(read.bytes);
      std::string reply = handler_(request, pipe.get());
      log_ipc("Sending response: " + escape_control(reply));
      const auto written = win32::overlapped_io(pipe.get(), true, reply.data(), static_cast<DWORD>(reply.size()),
                                                Clock::now() + io_timeout_, stop_event_.get());
      if (written.error != 0) log_ipc("WriteFile failed, error: " + code_text(written.error));
      wait_until_client_closes(pipe.get(), Clock::now() + io_timeout_, stop_event_.get());
    }
    DisconnectNamedPipe(pipe.get());
    pipe.reset();
    log_ipc("Client disconnected");
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  log_ipc("IPC server stopped");
  log_service("IPC server thread exiting");
}

namespace {

// The identity in an impersonation token: its user SID, and administrator rights in effect.
CoreCaller identity_of(HANDLE token) {
  CoreCaller caller;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size == 0 ? sizeof(TOKEN_USER) : size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) return caller;
  PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  LPWSTR text = nullptr;
  if (ConvertSidToStringSidW(user, &text)) {
    caller.user = win32::narrow(text);
    LocalFree(text);
  }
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
