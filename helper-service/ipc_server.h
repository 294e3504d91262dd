// The service's local socket server: each connection carries one request and gets one reply.
// Requests are answered one at a time, but waiting connections are read side by side, so a client
// that connects and stays silent holds up nobody and is dropped when its time is up. A request ends at
// its first line feed or when the client shuts its side down; one user can hold only a few waiting
// connections, so a flood from one user leaves room for everybody else. Routine exchanges (the client's
// status watch, connections that bring no request, connections refused for want of room) are counted per
// user and logged as one line per burst, so days of them, or a flood, leave the log's other lines in place.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace tv::service {

// Who is on the other end of a connection, as the kernel reports it.
struct Caller {
  uid_t uid = 0;
  pid_t pid = 0;
};

// Works out the reply to one request's raw bytes (at most kMaxRequestBytes).
using RequestHandler = std::function<std::string(std::string_view request, const Caller& caller)>;
// Whether a request's exchange is routine: counted with the others of its kind instead of logged line by line.
using RoutineCheck = std::function<bool(std::string_view request)>;

inline constexpr size_t kMaxRequestBytes = 4096;
// Waiting connections one user may hold, and all users together.
inline constexpr size_t kMaxClientsPerUser = 8;
inline constexpr size_t kMaxClients = 64;

// The answer to a connection the service has no room for; the client tries again (it keeps its own
// copy of this text).
inline constexpr const char* kBusyReply = "ERR|Service busy, try again";
// The answer to a request that does not end within kMaxRequestBytes.
inline constexpr const char* kTooLongReply = "ERR|Request longer than 4096 bytes";

class IpcServer {
 public:
  IpcServer(std::string socket_path, std::chrono::milliseconds io_timeout, RequestHandler handler,
            RoutineCheck routine = {});

  // The server thread's body: serves clients until `running` is found cleared after a wake().
  void run(const std::atomic<bool>& running);

  // Makes a pending wait in run() return so it looks at the running flag again. Safe from any thread.
  void wake();

 private:
  std::string socket_path_;
  std::chrono::milliseconds io_timeout_;
  RequestHandler handler_;
  RoutineCheck routine_;
  UniqueFd wake_fd_;
};

}  // namespace tv::service
