// Starts a program and reports the milliseconds until its tray icon is docked: a window of
// the process (by _NET_WM_PID) that is viewable and whose parent is not the root window.
// Then ends the program. Usage: tray_start_time PROGRAM [ARG]...
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long WindowPid(Display* d, Window w, Atom pidAtom) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && items == 1 && format == 32)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

// Depth-first over the tree below `w`; true when a docked window of `pid` is found.
bool FindDocked(Display* d, Window w, Window root, Atom pidAtom, long pid) {
  Window r, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &r, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    Window c = children[i];
    if (w != root && WindowPid(d, c, pidAtom) == pid) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, c, &a) && a.map_state == IsViewable) found = true;
    }
    if (!found) found = FindDocked(d, c, root, pidAtom, pid);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tray_start_time PROGRAM [ARG]...\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "tray_start_time: no display\n");
    return 1;
  }
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  const Window root = DefaultRootWindow(d);
  const double start = NowMs();
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  double docked = -1;
  while (NowMs() - start < 10000) {
    if (FindDocked(d, root, root, pidAtom, child)) {
      docked = NowMs() - start;
      break;
    }
    if (waitpid(child, nullptr, WNOHANG) == child) break;
    usleep(2000);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(d);
  if (docked < 0) {
    std::printf("never\n");
    return 1;
  }
  std::printf("%.0f\n", docked);
  return 0;
}
