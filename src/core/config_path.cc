/*
 * Probes the candidates in order of precedence with stat and keeps no result, so two calls can
 * differ as files come and go.
 */
#include "core/config_path.h"

#include <sys/stat.h>

#include "app/logging.h"
#include "app/paths.h"
#include "core/core_binary.h"

namespace tv::core {

namespace {
constexpr const char* kTarget = "tessavorn::core::config";
}  // namespace

bool file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

AppResult<std::filesystem::path> core_config_path() {
  auto dir = app::app_data_dir();
  if (!dir) return fail(std::move(dir).error());
  if (auto runtime = *dir / "runtime.yaml"; file_exists(runtime)) {
    TV_LOG_INFO(kTarget, "Using runtime config: " + quoted(runtime));
    return runtime;
  }
  if (auto subscription = *dir / "sub.yaml"; file_exists(subscription)) {
    TV_LOG_INFO(kTarget, "Using subscription config: " + quoted(subscription));
    return subscription;
  }
  // Returned without a probe, so the caller must check that it exists, as write_config_content
  // does.
  return *dir / "mihomo" / "config.yaml";
}

}  // namespace tv::core
