/*
 * Launches the desktop opener as a detached child and works out which folder to show for a file.
 * Both functions reject bad input with EINVAL before touching the system, and report failures as
 * system error text.
 */
#include "platform/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/dirs.h"

extern char** environ;

namespace tv::platform {

Status open_with_system(const std::string& target) {
  // A leading dash would be read as an option by the opener.
  if (target.empty() || target.front() == '-') return fail(os_error_text(EINVAL));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);

  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // The error number is the return value, not errno, so cleaning up the actions before testing it
  // loses nothing.
  const int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(os_error_text(err));

  // Nobody waits for the opener; reap it so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Result<std::string> folder_to_reveal(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (path.empty() || !target.is_absolute()) return fail(os_error_text(EINVAL));
  std::error_code ec;
  // A failed lookup, such as a denied directory, reports its own error; a plain absence leaves ec
  // clear and becomes ENOENT.
  if (!fs::exists(target, ec)) return fail(os_error_text(ec ? ec.value() : ENOENT));
  auto folder = target.lexically_normal();
  // A trailing slash leaves an empty last part: "/a/b/" is first cut to "/a/b", so the result is
  // "/a" and not "/a/b".
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path().string();
}

}  // namespace tv::platform
