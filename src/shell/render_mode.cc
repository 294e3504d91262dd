/*
 * Answers by trying: each renderD* entry is opened in turn and the first that opens settles it; a
 * missing folder gives an empty walk, hence false.
 */
#include "shell/render_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace tv::shell {

bool gpu_rendering_available(const std::filesystem::path& dri_dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, error)) {
    if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

}  // namespace tv::shell
