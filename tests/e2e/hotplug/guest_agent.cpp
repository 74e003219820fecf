// Runs inside the hot-plug VM as the only writer on the console, so that its lines never
// interleave: it starts and stops the program, passes on what the program types, reports the
// tty devices as the kernel adds and removes them, and when the program opens and lets go of
// them, with guest-clock times, and answers the host's questions.
//
// Commands, one a line on standard input (the console):
//   start CONFIG_DIR   run `tolvane --headless --output=trace --layout=us --config-dir=DIR`
//   stat TAG           "STAT TAG fds=N rss_kb=N ttys=LIST": the program's descriptors and memory
//   stop               SIGTERM, then "STOPPED STATUS"
//   quit               stop, "AGENT_EXIT", end
// Lines written: "T <trace line>", "EV <seconds> plug|unplug|open|close <tty>", the answers.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

std::string program;  // path of tolvane
pid_t child = -1;
int childOut = -1;
std::string childPending;
std::set<std::string> held;  // ttys the program has open

double Uptime() {
  timespec ts;
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Say(const std::string& line) {
  const std::string out = line + "\n";
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Event(const char* what, const std::string& tty) {
  char line[128];
  std::snprintf(line, sizeof line, "EV %.3f %s %s", Uptime(), what, tty.c_str());
  Say(line);
}

bool IsSerialName(const std::string& name) {
  return name.rfind("ttyUSB", 0) == 0 || name == "ttyS1";
}

std::set<std::string> HeldTtys(pid_t pid, int* fdCount) {
  std::set<std::string> ttys;
  int count = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return ttys;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ++count;
    char target[256] = {};
    const std::string link = dir + "/" + e->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0) {
      // A device unplugged while open reads "/dev/ttyUSB0 (deleted)".
      std::string t = target;
      const std::size_t gone = t.find(" (deleted)");
      if (gone != std::string::npos) t.erase(gone);
      if (t.rfind("/dev/", 0) == 0 && IsSerialName(t.substr(5))) ttys.insert(t.substr(5));
    }
  }
  ::closedir(d);
  if (fdCount != nullptr) *fdCount = count;
  return ttys;
}

void WatchHeld() {
  if (child <= 0) return;
  const std::set<std::string> now = HeldTtys(child, nullptr);
  for (const auto& t : now) {
    if (!held.count(t)) Event("open", t);
  }
  for (const auto& t : held) {
    if (!now.count(t)) Event("close", t);
  }
  held = now;
}

long RssKb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

void Start(const std::string& configDir) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Say("START_FAILED pipe");
  child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
    const std::string dirArg = "--config-dir=" + configDir;
    ::execl(program.c_str(), program.c_str(), "--headless", "--output=trace", "--layout=us",
            dirArg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  childOut = out[0];
  held.clear();
  Say("STARTED " + std::to_string(child));
}

void PassOnOutput() {
  char buf[4096];
  const ssize_t n = ::read(childOut, buf, sizeof buf);
  if (n <= 0) {
    ::close(childOut);
    childOut = -1;
    return;
  }
  childPending.append(buf, static_cast<std::size_t>(n));
  std::size_t nl;
  while ((nl = childPending.find('\n')) != std::string::npos) {
    Say("T " + childPending.substr(0, nl));
    childPending.erase(0, nl + 1);
  }
}

void Stop() {
  if (child <= 0) return Say("STOPPED none");
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  while (childOut >= 0) PassOnOutput();
  for (const auto& t : held) Event("close", t);
  held.clear();
  child = -1;
  Say("STOPPED " +
      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
}

void Stat(const std::string& tag) {
  int fds = -1;
  std::string list;
  if (child > 0) {
    for (const auto& t : HeldTtys(child, &fds)) list += (list.empty() ? "" : ",") + t;
  }
  Say("STAT " + tag + " fds=" + std::to_string(fds) + " rss_kb=" +
      std::to_string(child > 0 ? RssKb(child) : -1) + " ttys=" + (list.empty() ? "-" : list));
}

// Returns false on quit.
bool Command(const std::string& line) {
  const std::size_t sp = line.find(' ');
  const std::string verb = line.substr(0, sp);
  const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (verb == "start") {
    Start(arg);
  } else if (verb == "stat") {
    Stat(arg);
  } else if (verb == "stop") {
    Stop();
  } else if (verb == "quit") {
    if (child > 0) Stop();
    Say("AGENT_EXIT");
    return false;
  } else if (!verb.empty()) {
    Say("UNKNOWN " + verb);
  }
  return true;
}

void ReportDevEvents(int inotifyFd) {
  alignas(inotify_event) char buf[4096];
  const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
  for (ssize_t off = 0; off < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
    if (e->len > 0 && IsSerialName(e->name)) {
      Event((e->mask & IN_CREATE) ? "plug" : "unplug", e->name);
    }
    off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TOLVANE\n", argv[0]);
    return 2;
  }
  program = argv[1];
  ::signal(SIGPIPE, SIG_IGN);
  termios t;
  if (::tcgetattr(STDIN_FILENO, &t) == 0) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  const int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(inotifyFd, "/dev", IN_CREATE | IN_DELETE);
  Say("AGENT_READY");
  std::string input;
  for (;;) {
    pollfd p[3] = {{STDIN_FILENO, POLLIN, 0}, {inotifyFd, POLLIN, 0}, {childOut, POLLIN, 0}};
    // Every 10 ms: whether the program has opened or let go of a port.
    ::poll(p, childOut >= 0 ? 3 : 2, 10);
    if (p[1].revents & POLLIN) ReportDevEvents(inotifyFd);
    if (childOut >= 0 && (p[2].revents & (POLLIN | POLLHUP))) PassOnOutput();
    WatchHeld();
    if (p[0].revents & POLLIN) {
      char buf[256];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) input.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = input.find_first_of("\r\n")) != std::string::npos) {
        const std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        if (!Command(line)) return 0;
      }
    }
  }
}
