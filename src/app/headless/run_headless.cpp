#include "app/headless/run_headless.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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
  CTolvaneApp app(setup, timers, messageBox);
  // One line on standard error per notice: journal-friendly, no time stamp of its own.
  app.Notices().Subscribe([](const Notice& notice) {
    std::fprintf(stderr, "tolvane: %s\n", notice.line.c_str());
    std::fflush(stderr);
  });
  app.LoadSettings();
  const bool ok = app.Start() && timers.Run(app, stopFd);
  app.KillTimers();
  app.Stop();
  close(stopFd);
  return ok ? 0 : 1;
}

}  // namespace tolvane
