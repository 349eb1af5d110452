// The X connection beneath the window library. Xlib ends the process on any protocol error and
// on a lost connection unless the program says otherwise; here a protocol error (another client
// destroying the window, say) is logged and counted, and a lost connection hands the thread that
// runs the window to the program, which saves and ends. Only that thread talks to the server: the
// wake-ups of other threads go through a file of the program's own, which the wait watches beside
// the connection, so the connection's loss is always met on the window's thread. Xlib's header
// gives the types; its functions and the library's native ones are looked up by name, as both
// are loaded.
#include "gfx/window_x11.h"
#include "core/core.h"
#include "gfx/gl.h"
#include "gfx/window.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

struct x11_calls {
  Display *(*display)();
  Window (*window_of)(GLFWwindow *);
  int (*pending)(Display *);
  int (*connection_number)(Display *);
  XErrorHandler (*set_error_handler)(XErrorHandler);
  XIOErrorHandler (*set_io_error_handler)(XIOErrorHandler);
  void (*set_io_error_exit_handler)(Display *, XIOErrorExitHandler, void *);
  Status (*get_window_attributes)(Display *, Window, XWindowAttributes *);
};

template <typename F>
void look_up(F *out, const char *name) {
  *out = (F)dlsym(RTLD_DEFAULT, name);
}

const x11_calls &x11() {
  static const x11_calls calls = [] {
    x11_calls c = {};
    look_up(&c.display, "glfwGetX11Display");
    look_up(&c.window_of, "glfwGetX11Window");
    look_up(&c.pending, "XPending");
    look_up(&c.connection_number, "XConnectionNumber");
    look_up(&c.set_error_handler, "XSetErrorHandler");
    look_up(&c.set_io_error_handler, "XSetIOErrorHandler");
    look_up(&c.set_io_error_exit_handler, "XSetIOErrorExitHandler");
    look_up(&c.get_window_attributes, "XGetWindowAttributes");
    return c;
  }();
  return calls;
}

window_lost_fn *lost_handler;
pthread_t window_thread;
std::atomic<bool> window_thread_known;
std::atomic<bool> connection_lost;
std::atomic<u32> errors_seen;

// A burst of errors (every frame drawing to a window that is gone) says its first few lines.
constexpr u32 x11_errors_logged = 10;

void log_text(const char *text) { gfx_log_append(string_from_bytes(text, strlen(text))); }

bool on_window_thread() {
  return window_thread_known.load() && pthread_equal(pthread_self(), window_thread);
}

// The connection is gone: the program saves and ends without the server. Should it return, the
// process ends as Xlib would have ended it.
[[noreturn]] void connection_lost_now() {
  static bool once;  // the window's thread alone comes here
  if (!once) {
    once = true;
    log_text("The connection to the X server was lost (the server ended); the store is saved and the program "
             "ends.\n");
    if (lost_handler) lost_handler();
  }
  _exit(1);
}

int on_protocol_error(Display *, XErrorEvent *e) {
  u32 n = errors_seen.fetch_add(1) + 1;
  if (n > x11_errors_logged + 1) return 0;
  if (n == x11_errors_logged + 1) {
    log_text("X errors: later ones are not logged.\n");
    return 0;
  }
  // Numbers only: Xlib must not be called from here.
  u8 bytes[160];
  buffer line = buffer_make(sizeof bytes, 0, bytes);
  buffer_push_bytes(&line, "X error ", 8);
  buffer_push_unsigned(&line, e->error_code, 0, ' ', 0);
  buffer_push_bytes(&line, " (request ", 10);
  buffer_push_unsigned(&line, e->request_code, 0, ' ', 0);
  buffer_push_bytes(&line, ".", 1);
  buffer_push_unsigned(&line, e->minor_code, 0, ' ', 0);
  buffer_push_bytes(&line, ") on resource 0x", 16);
  buffer_push_unsigned(&line, e->resourceid, 0, ' ', 0x1 | 0x2);
  buffer_push_bytes(&line, ", ignored.\n", 11);
  gfx_log_append(line);
  return 0;
}

// Any thread that meets the loss marks it; the window's thread acts on it at once, another one
// returns (Xlib then fails its call) and the window's next wait acts on the mark.
int on_connection_lost(Display *) {
  connection_lost.store(true);
  if (on_window_thread()) connection_lost_now();
  return 0;
}

void on_connection_lost_exit(Display *, void *) {
  if (on_window_thread()) connection_lost_now();
}

}  // namespace

void window_on_connection_lost(window_lost_fn *fn) { lost_handler = fn; }

void x11_handlers_install() {
  const x11_calls &c = x11();
  if (!window_thread_known.load()) {
    window_thread = pthread_self();
    window_thread_known.store(true);
  }
  // The library puts Xlib's own error handler back after its calls that watch for errors.
  if (c.set_error_handler) c.set_error_handler(on_protocol_error);
  if (c.set_io_error_handler) c.set_io_error_handler(on_connection_lost);
  Display *d = c.display ? c.display() : nullptr;
  if (d && c.set_io_error_exit_handler) c.set_io_error_exit_handler(d, on_connection_lost_exit, nullptr);
}

void x11_connection_check() {
  if (connection_lost.load() && on_window_thread()) connection_lost_now();
}

u32 x11_errors_seen() { return errors_seen.load(); }

bool x11_window_exists(GLFWwindow *handle) {
  const x11_calls &c = x11();
  Display *d = c.display ? c.display() : nullptr;
  if (!d || !c.window_of || !c.get_window_attributes || !handle) return true;
  XWindowAttributes attributes;
  return c.get_window_attributes(d, c.window_of(handle), &attributes) != 0;
}

static double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

bool x11_wait_events(double seconds, int wake_file) {
  const x11_calls &c = x11();
  Display *d = c.display ? c.display() : nullptr;
  if (!d || !c.pending || !c.connection_number) return false;
  if (connection_lost.load()) connection_lost_now();
  double deadline = seconds >= 0 ? seconds_now() + seconds : 0;
  // Events Xlib has read already are not on the connection any more: asked first, as the library
  // asks before it waits. Asking also sends what the program has queued for the server.
  while (!c.pending(d)) {
    int timeout = -1;
    if (seconds >= 0) {
      double left = deadline - seconds_now();
      if (left <= 0) break;
      timeout = (int)(left * 1000.0) + 1;
    }
    pollfd files[2] = {{c.connection_number(d), POLLIN, 0}, {wake_file, POLLIN, 0}};
    int ready = poll(files, wake_file >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (files[1].revents & POLLIN)) {
      u64 count = 0;
      while (read(wake_file, &count, sizeof count) < 0 && errno == EINTR) {
      }
      break;
    }
    if (connection_lost.load()) connection_lost_now();
  }
  glfwPollEvents();
  return true;
}
