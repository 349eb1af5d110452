// The X connection beneath the window library, for the window alone (gfx/window.cpp): waiting on
// it beside the program's own wake-ups, and living through its failures. Nothing here includes
// the library's or Xlib's headers.
#pragma once

#include "core/base.h"

struct GLFWwindow;

// Installs the handlers of the connection's failures, from the thread that runs the window: a
// protocol error is logged and counted, never the end of the program; a lost connection (the
// server ended) calls the program's handler on that thread (window_on_connection_lost). Called
// again after anything that may have put the library's handlers back.
void x11_handlers_install();
// On the window's thread: a loss of the connection that another thread met first (Xlib reports a
// loss once) calls the program's handler, as the loss does when met there.
void x11_connection_check();
// Protocol errors seen since the start of the process.
u32 x11_errors_seen();
// Whether the server still has the window (asked only after an error: it costs a round trip).
bool x11_window_exists(GLFWwindow *handle);
// Blocks until the server has sent something, the wake file is readable (drained before
// returning) or the time has passed (seconds below 0: no limit), then handles what came. False
// when there is no connection to wait on; nothing was done then.
bool x11_wait_events(double seconds, int wake_file);
