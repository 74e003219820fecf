#include "app/headless/run_headless.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/headless/headless_host.h"
#include "app/tolvane_app.h"
#include "platform/glib/glib_poll_sources.h"
#include "platform/posix/files/stderr_message_box.h"

namespace tolvane {

bool BlockStopSignals() {
  // SIGINT and SIGTERM become readable data on a descriptor the loop polls: the program
  // stops between ticks, closes the port on the way out and leaves the settings alone.
  // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches
  // the descriptor: take both back, so that either one always ends the program.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(SIGINT, &byDefault, nullptr);
  sigaction(SIGTERM, &byDefault, nullptr);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    std::fprintf(stderr, "tolvane: cannot block signals: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

int RunHeadless(const RunSetup& setup) {
  if (!BlockStopSignals()) return 1;
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (stopFd < 0) {
    std::fprintf(stderr, "tolvane: cannot watch signals: %s\n", std::strerror(errno));
    return 1;
  }
  PosixTimerLoop timers;
  // Desktop settings and D-Bus replies arrive through GLib's default context.
  const std::unique_ptr<PollSources> glib = MakeGlibPollSources();
  timers.AddPollSources(glib.get());
  StderrMessageBox messageBox(setup.appName);
  HeadlessHost host(timers, stopFd);
  CTolvaneApp app;
  const std::string iniPath = setup.iniPath;
  app.InitInstance(
      host, DialogServices{setup.serial, &setup.deviceNames, setup.keyboard, timers, setup.files,
                           messageBox, [iniPath] { return iniPath; }, setup.utf8, setup.session,
                           setup.pacing, setup.controlKeys, setup.shaping, setup.clock});
  const int code = app.DialogResult() == -1 ? 1 : 0;
  close(stopFd);
  return code;
}

}  // namespace tolvane
