// The service's named-pipe server: one instance at a time, one request and one reply per client, every
// wait for a client's bytes bounded, and a stop event that ends a pending wait at once. Routine exchanges (the
// client's status watch, clients that send no request) are counted per user and logged as one line per burst.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core_owner.h"
#include "platform/win32_text.h"

namespace tv::service {

inline constexpr const char* kPipeName = "\\\\.\\pipe\\Tessavorn_service";
// Full access for LocalSystem and the Administrators group, read and write for authenticated users,
// nothing for anyone else; the DACL is protected from inherited entries.
inline constexpr const wchar_t* kPipeSecurity = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;AU)";
inline constexpr unsigned long kPipeBufferBytes = 4096;
inline constexpr size_t kMaxRequestBytes = 4096;

// Works out the reply to a request's raw bytes from `caller`; `pipe` is the connected instance (for checks made
// with the client's rights).
using PipeHandler = std::function<std::string(std::string_view request, const CoreCaller& caller, void* pipe)>;
// Whether a request's exchange is routine: counted with the others of its kind instead of logged line by line.
using RoutineCheck = std::function<bool(std::string_view request)>;

// The pipe's open flags and mode, as handed to CreateNamedPipeW.
unsigned long pipe_open_mode();
unsigned long pipe_mode();

class PipeServer {
 public:
  PipeServer(std::string pipe_name, std::chrono::milliseconds io_timeout, PipeHandler handler,
             RoutineCheck routine = {});

  // The server thread's body: serves clients while `running` is set.
  void run(const std::atomic<bool>& running);
  // Makes a pending wait in run() return so it looks at the flag again. Safe from any thread.
  void wake();

 private:
  class LoopLines;
  void serve(void* pipe, LoopLines& lines);

  std::string pipe_name_;
  std::chrono::milliseconds io_timeout_;
  PipeHandler handler_;
  RoutineCheck routine_;
  win32::Handle stop_event_;
};

// The client connected on `pipe`: its user's SID and whether it is LocalSystem or an elevated
// administrator. A client that cannot be told is an unknown, unprivileged user.
CoreCaller client_identity(void* pipe);

// Opens `config_path` for reading with the rights of the client connected on `pipe`.
Result<void, std::string> client_may_read(void* pipe, const std::string& config_path);

}  // namespace tv::service
