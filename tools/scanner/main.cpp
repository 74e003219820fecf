// tolvane-scanner: a pseudo-terminal that Tolvane sees as a COM port with a scanner behind it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "config_dir.h"
#include "options.h"
#include "port_link.h"
#include "pty.h"
#include "session.h"
#include "text.h"

namespace {

// Global because a signal handler receives no context of its own.
int g_signalWrite = -1;

// Only write() is called, which is async-signal-safe. A failed write is ignored: if the pipe is
// full, it already holds bytes that will wake the poll.
void OnStopSignal(int signo) {
  const unsigned char b = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(g_signalWrite, &b, 1);
}

// A self-pipe turns the signal into something the session's poll sees, so the clean-up runs on
// the main path and not in a handler.
bool InstallStopSignals(int& readFd) {
  int fds[2];
  // O_NONBLOCK keeps the handler from hanging on a full pipe.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readFd = fds[0];
  // Set before the handlers are registered, so that the first signal already finds a valid
  // descriptor.
  g_signalWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  ::sigemptyset(&action.sa_mask);
  // SIGPIPE is ignored as well, so a closed stdout makes writes fail instead of killing the
  // process with the link still in place.
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvane::scanner;
  const ParsedOptions parsed = ParseScannerOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    std::fprintf(stderr, "tolvane-scanner: %s\nTry 'tolvane-scanner --help'.\n",
                 parsed.error.c_str());
    return kExitUsage;
  }
  ScannerOptions options = parsed.options;
  if (options.help) {
    std::fputs(ScannerHelpText(), stdout);
    return kExitDone;
  }
  if (options.version) {
    std::printf("tolvane-scanner %s\n", TOLVANE_VERSION);
    return kExitDone;
  }

  std::deque<std::string> barcodes;
  for (const std::string& arg : options.barcodes) {
    // Starts as a copy, so without --escapes the argument goes through unchanged. A bad escape
    // ends the run here, before any terminal or link exists.
    std::string decoded = arg, error;
    if (options.escapes && !DecodeEscapes(arg, decoded, error)) {
      std::fprintf(stderr, "tolvane-scanner: %s: %s\n", arg.c_str(), error.c_str());
      return kExitUsage;
    }
    barcodes.push_back(std::move(decoded));
  }

  if (options.configDir.empty()) options.configDir = DefaultConfigDir(CurrentConfigDirEnv());
  int signalFd = -1;
  // Installed before the link is made: a Ctrl-C from here on waits in the pipe until the session
  // polls it, and the link is still removed.
  if (!InstallStopSignals(signalFd)) {
    std::perror("tolvane-scanner: pipe");
    return kExitIoError;
  }

  Pty pty;
  std::string error;
  if (!OpenRawPty(pty, error)) {
    std::fprintf(stderr, "tolvane-scanner: %s\n", error.c_str());
    return kExitIoError;
  }
  const std::string portsDir = (std::filesystem::path(options.configDir) / "ports").string();
  // Needs the open terminal, because the slave's path is what the link points to.
  const LinkOutcome link = CreatePortLink(portsDir, options.port, pty.slavePath);
  if (!link.ok) {
    std::fprintf(stderr, "tolvane-scanner: %s\n", link.message.c_str());
    ClosePty(pty);
    return kExitUsage;
  }
  if (!link.message.empty()) std::fprintf(stderr, "tolvane-scanner: %s\n", link.message.c_str());
  std::fprintf(stderr, "tolvane-scanner: %s -> %s\n", link.linkPath.c_str(), pty.slavePath.c_str());
  // Flushed because stdout is block-buffered on a pipe, and a script may wait for this line before
  // it opens the port.
  std::printf("= ready COM%d -> %s\n", options.port, pty.slavePath.c_str());
  std::fflush(stdout);

  // options.barcodes must still hold the arguments here: the session looks at whether it is empty
  // to decide if it reads standard input.
  ScannerSession session(options, pty.master, signalFd, std::move(barcodes));
  const int status = session.Run();

  // The link goes before the terminal, as a device node vanishes before its driver lets go.
  RemovePortLink(link.linkPath, pty.slavePath);
  ClosePty(pty);
  std::printf("%s\n", session.Summary().c_str());
  std::fflush(stdout);
  return status;
}
