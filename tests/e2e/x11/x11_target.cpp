// A window that records what it is typed, for the end-to-end tests and the benchmark.
// With --caps it prints the Caps Lock state ("on"/"off") and exits instead; with --group
// the locked group (layout index); with --lock-group N it locks group N; with --bound KEYSYM
// whether a key code carries that keysym now.
// Prints "READY" once it has the focus, then for every Return one line
//   LINE <monotonic ns of the last character before Return> <text typed since the last Return>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  // Xutf8LookupString needs a UTF-8 locale for characters beyond Latin-1 (€).
  if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
  XSetLocaleModifiers("@im=none");
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x11_target: cannot open display\n");
    return 2;
  }
  if (argc > 1 && std::string(argv[1]) == "--lock-group") {
    const bool ok = argc > 2 && XkbLockGroup(dpy, XkbUseCoreKbd, std::stoul(argv[2]));
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return ok ? 0 : 2;
  }
  if (argc > 1 && std::string(argv[1]) == "--group") {
    XkbStateRec state{};
    const bool ok = XkbGetState(dpy, XkbUseCoreKbd, &state) == Success;
    if (ok) std::printf("%d\n", static_cast<int>(state.locked_group));
    XCloseDisplay(dpy);
    return ok ? 0 : 2;
  }
  if (argc > 1 && std::string(argv[1]) == "--caps") {
    XkbStateRec state{};
    const bool ok = XkbGetState(dpy, XkbUseCoreKbd, &state) == Success;
    if (ok) std::printf("%s\n", (state.locked_mods & LockMask) ? "on" : "off");
    XCloseDisplay(dpy);
    return ok ? 0 : 2;
  }
  if (argc > 2 && std::string(argv[1]) == "--bound") {
    // Whether any key code of the server's map carries the keysym named: "yes" or "no".
    const KeySym sym = XStringToKeysym(argv[2]);
    const bool bound = sym != NoSymbol && XKeysymToKeycode(dpy, sym) != 0;
    std::printf("%s\n", bound ? "yes" : "no");
    XCloseDisplay(dpy);
    return sym != NoSymbol ? 0 : 2;
  }
  if (argc > 1 && std::string(argv[1]) == "--keys-down") {
    // The server's view of the keyboard: every keycode held now, or "none".
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    int held = 0;
    for (int code = 0; code < 256; ++code) {
      if (keys[code / 8] & (1 << (code % 8))) {
        std::printf("%s%d", held++ ? " " : "", code);
      }
    }
    std::printf("%s\n", held ? "" : "none");
    XCloseDisplay(dpy);
    return 0;
  }
  // --presses: also a line per key press with the server's timestamp (ms) and the keysym.
  const bool presses = argc > 1 && std::string(argv[1]) == "--presses";
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 40, 0, 0, 0);
  XSelectInput(dpy, win, KeyPressMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(dpy, win);
  XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                          win, XNFocusWindow, win, nullptr)
              : nullptr;
  if (!ic) {
    std::fprintf(stderr, "x11_target: no input context\n");
    return 2;
  }
  std::string line;
  long long lastCharNs = 0;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (XFilterEvent(&ev, None)) continue;
    if (ev.type == MapNotify) {
      XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
      XSync(dpy, False);
    } else if (ev.type == FocusIn) {
      std::printf("READY\n");
      std::fflush(stdout);
    } else if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
    } else if (ev.type == KeyPress) {
      const long long now = NowNs();
      char buf[64];
      KeySym sym = NoSymbol;
      Status status = 0;
      const int n = Xutf8LookupString(ic, &ev.xkey, buf, sizeof buf, &sym, &status);
      if (presses) {
        const char* name = XKeysymToString(sym);
        std::printf("PRESS %lu %s\n", static_cast<unsigned long>(ev.xkey.time),
                    name ? name : "NoSymbol");
        std::fflush(stdout);
      }
      if (sym == XK_Return || sym == XK_KP_Enter) {
        std::printf("LINE %lld %s\n", lastCharNs, line.c_str());
        std::fflush(stdout);
        line.clear();
      } else if ((status == XLookupChars || status == XLookupBoth) && n > 0) {
        line.append(buf, static_cast<std::size_t>(n));
        lastCharNs = now;
      }
    }
  }
}
