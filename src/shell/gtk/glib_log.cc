/*
 * Takes GLib's structured log records, picks the message and domain out of their fields and hands
 * them to the client's log at a matching level. The record then goes on unchanged to GLib's
 * default writer, whatever the client's filter decided.
 */
#include "shell/gtk/glib_log.h"

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include "app/logging.h"

namespace tv::shell::gtk {

namespace {

log::Level level_of(GLogLevelFlags flags) {
  // The flags are a bit set that can carry more than the level, so bits are tested instead of
  // comparing values, the most severe first.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

// A field's value as text: a length of -1 means nul-terminated.
std::string_view text_of(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* chars = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(chars) : std::string_view(chars, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const log::Level level = level_of(flags);
  // The cheap test first: most of GLib's debug records go nowhere.
  if (level <= log::max_level()) {
    std::string_view message;
    std::string_view domain;
    for (gsize i = 0; i < count; ++i) {
      const std::string_view key = fields[i].key;
      if (key == "MESSAGE") message = text_of(fields[i]);
      if (key == "GLIB_DOMAIN") domain = text_of(fields[i]);
    }
    // A record without a domain is logged under "glib"; one without a message is forwarded with
    // empty text.
    log::forward(level, domain.empty() ? std::string_view("glib") : domain, message);
  }
  return g_log_writer_default(flags, fields, count, nullptr);
}

}  // namespace

void forward_glib_log() {
  static std::once_flag once;
  // GLib allows the writer to be set only once per process.
  std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace tv::shell::gtk
