// One running client per user: the first process holds a lock and listens on a private Unix socket;
// a later start tells it to show its window and then ends. Only peers of the same user are heard.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "utils/result.h"

namespace tv::shell {

// $XDG_RUNTIME_DIR/com.lumeth.Tessavorn when that variable is an absolute path, else
// <temp folder>/com.lumeth.Tessavorn-<uid>.
std::filesystem::path default_instance_dir();

class SingleInstance {
 public:
  explicit SingleInstance(std::filesystem::path dir);
  ~SingleInstance();

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process is now the running instance. False when another one runs: it has been
  // asked to show itself (as far as it answered within a short wait) and this process should end.
  Result<bool> acquire();
  // After acquire() gave false: whether the running instance confirmed that it shows its window.
  bool running_instance_answered() const { return answered_; }

  // The running instance only: handles activations on a thread of its own, calling `on_activate` there.
  Status listen(std::function<void()> on_activate);

  // Stops listening; also done by the destructor.
  void stop();

  std::filesystem::path socket_path() const { return dir_ / "instance.sock"; }

 private:
  void serve(std::function<void()> on_activate);

  std::filesystem::path dir_;
  int lock_fd_ = -1;
  bool answered_ = false;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread thread_;
};

// The one line a second start prints before it ends.
std::string second_start_line(bool answered);

// Asks the instance listening at `socket` to show itself; true when it confirmed.
bool notify_running_instance(const std::filesystem::path& socket);

}  // namespace tv::shell
