// Watches a program's panel being shown: every 2 ms it reads the geometry of
// the program's top-level window titled "Zarn" (at least 100 px wide, so not
// its tray icon) and prints each geometry it is viewable at, with the time
// since it first was, until it has not changed for <settle ms>:
//
//   0 948 406 320 294
//   11.5 948 34 320 294
//   25.5 948 34 320 666
//
// A panel shown at once in its place and size prints one line. Standard
// error says when it first was, since the watch began.
// Usage: show_watch <pid> <timeout ms> <settle ms>; exits 1 when the window
// was not viewable within the timeout.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;  // windows come and go while we look
}

static long pid_of(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long pid = -1;
  Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1 && format == 32)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

// Depth-first: the panel of `pid`, or 0.
static Window find(Display* d, Window w, long pid, int depth) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    int match = strcmp(name, "Zarn") == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && pid_of(d, w) == pid && XGetWindowAttributes(d, w, &a) && !a.override_redirect && a.width >= 100)
      return w;
  }
  if (depth >= 3) return 0;  // top-levels sit under the window manager's frames
  Window root, parent, *kids = NULL, hit = 0;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !hit; i++) hit = find(d, kids[i], pid, depth + 1);
  if (kids) XFree(kids);
  return hit;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <pid> <timeout ms> <settle ms>\n", argv[0]);
    return 2;
  }
  const long pid = atol(argv[1]);
  const double timeout = atof(argv[2]), settle = atof(argv[3]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "show_watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(d);
  const double start = now_ms();
  double first = -1, changed = 0;
  int last[4] = {0, 0, 0, 0};
  Window panel = 0;
  const struct timespec step = {0, 2 * 1000 * 1000};
  for (;;) {
    const double t = now_ms();
    if (first < 0 && t - start > timeout) return 1;
    if (first >= 0 && t - changed > settle) return 0;
    if (!panel) panel = find(d, root, pid, 0);
    XWindowAttributes a;
    if (panel && XGetWindowAttributes(d, panel, &a) && a.map_state == IsViewable) {
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(d, panel, root, 0, 0, &x, &y, &child);
      const int now[4] = {x, y, a.width, a.height};
      if (first < 0 || memcmp(now, last, sizeof now) != 0) {
        if (first < 0) {
          first = t;
          fprintf(stderr, "viewable %.1f ms after the watch began\n", t - start);
        }
        changed = t;
        memcpy(last, now, sizeof now);
        printf("%.1f %d %d %d %d\n", t - first, x, y, a.width, a.height);
        fflush(stdout);
      }
    }
    nanosleep(&step, NULL);
  }
}
