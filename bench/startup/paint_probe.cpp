// Starts a program and watches its window on the X display, with millisecond
// resolution (ImageMagick's import takes ~0.2 s a look): when a top-level
// window with the given title is mapped, when a point near its lower left
// corner (clear of any content) first shows the background colour, with --first-paint when a pixel
// that is not the background first appears in the centre area (the page's first paint over a plain
// background), and with --until when a given pixel takes a given colour. Prints one JSON object
// with the times in ms since the start, then closes the window the way a window manager does
// (WM_DELETE_WINDOW) unless --keep is given, in which case it prints the pid and leaves the program
// running.
//
//   mk-paint-probe TITLE RRGGBB [--first-paint] [--until X,Y,RRGGBB] [--keep] -- PROGRAM ARGS...
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The window's owner as GTK records it; windows of earlier runs do not count.
long window_pid(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

std::optional<Window> find_window(Display* display, Window root, const char* title, pid_t pid) {
  Window parent = 0, ignored = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &ignored, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable && XFetchName(display, children[i], &name) != 0) {
      if (std::strcmp(name, title) == 0 && window_pid(display, children[i]) == pid)
        found = children[i];
      XFree(name);
    }
    if (!found) found = find_window(display, children[i], title, pid);
  }
  if (children != nullptr) XFree(children);
  return found;
}

unsigned long rgb_at(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return ~0UL;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffffUL;
  XDestroyImage(image);
  return pixel;
}

// Whether any pixel of the w x h area centred in the window differs from colour.
bool area_differs(Display* display, Window window, int cx, int cy, int w, int h,
                  unsigned long colour) {
  XImage* image = XGetImage(display, window, cx - w / 2, cy - h / 2, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool differs = false;
  for (int y = 0; y < h && !differs; ++y)
    for (int x = 0; x < w && !differs; ++x)
      differs = (XGetPixel(image, x, y) & 0xffffffUL) != colour;
  XDestroyImage(image);
  return differs;
}

void close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// The window may go away between finding it and reading it; that is not an error here.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

int usage() {
  std::fputs(
      "usage: mk-paint-probe TITLE RRGGBB [--first-paint] [--until X,Y,RRGGBB] [--keep] -- PROGRAM "
      "ARGS...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const char* title = argv[1];
  const unsigned long background = std::strtoul(argv[2], nullptr, 16);
  int x_until = -1, y_until = -1;
  unsigned long colour_until = 0;
  bool keep = false;
  bool first_paint = false;
  int i = 3;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--first-paint") == 0) {
      first_paint = true;
    } else if (std::strcmp(argv[i], "--until") == 0 && i + 1 < argc) {
      char colour[7] = {};
      if (std::sscanf(argv[++i], "%d,%d,%6s", &x_until, &y_until, colour) != 3) return usage();
      colour_until = std::strtoul(colour, nullptr, 16);
    } else {
      return usage();
    }
  }
  if (i + 1 >= argc) return usage();

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("mk-paint-probe: no display\n", stderr);
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSetErrorHandler(ignore_x_errors);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // A session of its own, so that the program and the web-view processes it
    // starts can be found (and measured, and ended) together.
    setsid();
    // The start, for a program that traces its own start-up on the same clock.
    const auto epoch =
        std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch());
    setenv("MK_TRACE_EPOCH_US", std::to_string(epoch.count()).c_str(), 1);
    execvp(argv[i + 1], argv + i + 1);
    std::perror("exec");
    _exit(127);
  }

  long mapped = -1, background_at = -1, painted = -1, until_at = -1;
  std::optional<Window> window;
  const long limit_ms = 60000;
  while (ms_since(start) < limit_ms) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fputs("mk-paint-probe: the program ended early\n", stderr);
      return 1;
    }
    if (!window) {
      window = find_window(display, root, title, pid);
      if (window) mapped = ms_since(start);
    }
    if (window) {
      XWindowAttributes attributes;
      XGetWindowAttributes(display, *window, &attributes);
      const int cx = attributes.width / 2, cy = attributes.height / 2;
      if (background_at < 0 && rgb_at(display, *window, cx, cy) == background)
        background_at = ms_since(start);
      if (first_paint && painted < 0 && background_at >= 0 &&
          area_differs(display, *window, cx, cy, 240, 160, background))
        painted = ms_since(start);
      if (x_until >= 0 && until_at < 0 &&
          rgb_at(display, *window, x_until, y_until) == colour_until)
        until_at = ms_since(start);
      const bool done =
          background_at >= 0 && (!first_paint || painted >= 0) && (x_until < 0 || until_at >= 0);
      if (done) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("{\"pid\":%d,\"mapped\":%ld,\"background\":%ld,\"painted\":%ld,\"until\":%ld}\n", pid,
              mapped, background_at, painted, until_at);
  std::fflush(stdout);
  if (keep) return 0;
  if (window) close_window(display, *window);
  int status = 0;
  for (int tries = 0; tries < 500 && waitpid(pid, &status, WNOHANG) == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  XCloseDisplay(display);
  return 0;
}
