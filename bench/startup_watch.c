// Starts a program and reports, in milliseconds since just before its exec,
// when a top-level window with the given title is first viewable at a height
// other than the one it is created with: the moment the page has rendered
// and the window shows at the size the page asked for.
//
// Usage: startup_watch <title> <created height> <timeout ms> <program> [args...]
// Prints "<ms> <pid>" and leaves the program running; "timeout <pid>" otherwise.
// The program's own output goes to our standard error.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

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

// Depth-first over the tree: a viewable window named `title` whose height is
// not `created`.
static int found(Display* d, Window w, const char* title, int created, int depth) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    int match = strcmp(name, title) == 0;
    XFree(name);
    if (match) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.height != created && a.width >= 100)
        return 1;
    }
  }
  if (depth >= 3) return 0;  // top-levels sit under the window manager's frames
  Window root, parent, *kids = NULL;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  int hit = 0;
  for (unsigned i = 0; i < n && !hit; i++) hit = found(d, kids[i], title, created, depth + 1);
  if (kids) XFree(kids);
  return hit;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s <title> <created height> <timeout ms> <program> [args...]\n", argv[0]);
    return 2;
  }
  const char* title = argv[1];
  const int created = atoi(argv[2]);
  const double limit = atof(argv[3]);
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignore_errors);
  const double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(2, 1);  // our standard output carries the figure alone
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  while (now_ms() - t0 < limit) {
    if (found(d, DefaultRootWindow(d), title, created, 0)) {
      printf("%.1f %d\n", now_ms() - t0, (int)pid);
      return 0;
    }
    usleep(2000);
  }
  printf("timeout %d\n", (int)pid);
  return 1;
}
