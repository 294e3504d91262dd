// GLib, GTK and WebKitGTK write their own log records through GLib; these are passed into the client's
// log, under their log domain as the target, through the same filter.
#pragma once

namespace tv::shell::gtk {

// Installs the process's GLib log writer: records the log's filter can let through are forwarded, and
// every record still goes to GLib's default writer (standard error). Once per process; later calls do
// nothing.
void forward_glib_log();

}  // namespace tv::shell::gtk
