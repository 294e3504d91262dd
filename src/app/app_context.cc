/*
 * Builds the application context on a helper thread with a larger stack and hands it back to the
 * caller. The built-in version text is parsed on the way, and a failure ends the process instead
 * of returning a partial context.
 */
#include "app/app_context.h"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace tv::app {

namespace {

bool parse_number(std::string_view text, unsigned& out) {
  // A lone "0" is accepted, but "01" is not.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed, so "3-beta" fails although it starts with a number; a value
  // too large for `unsigned` fails too.
  return ec == std::errc() && end == text.data() + text.size();
}

struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> result;
  bool failed = false;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = (*job->build)();
  } catch (const std::exception&) {
    // An exception must not leave a thread's start function, so it is carried back as a flag.
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

bool parse_semver(std::string_view text, SemVer& out) {
  const auto first = text.find('.');
  if (first == std::string_view::npos) return false;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  SemVer v;
  if (!parse_number(text.substr(0, first), v.major) ||
      !parse_number(text.substr(first + 1, second - first - 1), v.minor) ||
      !parse_number(text.substr(second + 1), v.patch)) {
    return false;
  }
  out = v;
  return true;
}

AppContext build_app_context() {
  AppContext context;
  if (!parse_semver(context.identity.version_text, context.identity.version)) {
    std::fputs("invalid built-in version\n", stderr);
    std::abort();
  }
  return context;
}

AppContext build_context_on_thread(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  // The job lives on this stack, so the thread must finish before it is read or goes away.
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) {
    std::fputs("the generated application context failed during creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace tv::app
