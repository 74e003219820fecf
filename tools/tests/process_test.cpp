// The built simulator seen from the wedge's side: a reader that opens ports/COM<n> like the
// program would, and a parent that reads the simulator's report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One received byte and the time its read returned. Bytes from the same read share one time, so at
// can be later than the true arrival but not earlier.
struct Arrival {
  std::uint8_t byte;
  Clock::time_point at;
};

// Runs the simulator as a child process and plays the wedge at the other end of its port. A test
// usually calls Start, OpenPort, Send and Receive, then Finish and Report. A descriptor or pid of
// -1 means there is nothing to close or kill, so a test that closes one itself must reset the
// field.
class ScannerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "scanner-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_link = m_dir / "ports" / "COM5";
  }

  // Runs after a failed assertion too, so a simulator still running is killed and reaped before
  // its folder is deleted.
  void TearDown() override {
    if (m_port >= 0) ::close(m_port);
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
    if (m_in >= 0) ::close(m_in);
    fs::remove_all(m_dir);
  }

  // Starts the simulator with --config-dir set to the test's folder. With feedStdin its
  // standard input is a pipe the test writes to; otherwise it is /dev/null.
  void Start(std::vector<std::string> args, bool feedStdin = false) {
    // Both inserts go to the front, so the program path added second becomes argv[0], followed by
    // --config-dir and the test's own arguments.
    args.insert(args.begin(), "--config-dir=" + m_dir.string());
    args.insert(args.begin(), SCANNER_PATH);
    int out[2], in[2];
    // Close-on-exec keeps the original pipe ends out of the simulator; the copies made by dup2 do
    // not inherit the flag. If the child kept the write end of its own input pipe, it would not
    // see end of input when the test closes m_in.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    m_pid = ::fork();
    ASSERT_GE(m_pid, 0);
    if (m_pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (feedStdin) {
        ::dup2(in[0], STDIN_FILENO);
      } else {
        // Reading /dev/null gives end of input at once, so a run without barcode arguments has
        // nothing to send.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
      }
      std::vector<char*> argv;
      // The pointers refer to the strings in args, which must stay unchanged until execv. The list
      // has to end with a null pointer.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // The parent has closed its copy of the write end, so reading m_out reaches its end once the
    // simulator exits.
    m_out = out[0];
    m_in = in[1];
    if (!feedStdin) {
      ::close(m_in);
      m_in = -1;
    }
  }

  bool WaitForLink() {
    // 500 tries 10 ms apart allow about 5 seconds for the link to appear.
    for (int i = 0; i < 500; ++i) {
      if (fs::is_symlink(fs::symlink_status(m_link))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Opens the port as the wedge does once the link is there.
  void OpenPort() {
    ASSERT_TRUE(WaitForLink()) << "no link " << m_link;
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps a read without data from hanging.
    m_port = ::open(m_link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(m_port, 0) << m_link;
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(m_port, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until count bytes arrived or the time is up, noting when each read returned.
  std::vector<Arrival> Receive(std::size_t count,
                               Clock::duration patience = std::chrono::seconds(10)) {
    std::vector<Arrival> got;
    const auto deadline = Clock::now() + patience;
    while (got.size() < count && Clock::now() < deadline) {
      pollfd p{m_port, POLLIN, 0};
      // Waiting at most 50 ms at a time lets the loop look at the deadline again when nothing
      // arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      std::uint8_t buf[512];
      const ssize_t n = ::read(m_port, buf, sizeof buf);
      const auto at = Clock::now();
      // A failed read returns -1, and the loop then adds nothing. A read may also bring more than
      // count asked for, and the extra bytes are kept so that a comparison shows them.
      for (ssize_t i = 0; i < n; ++i) got.push_back({buf[i], at});
    }
    return got;
  }

  static std::string Text(const std::vector<Arrival>& arrivals) {
    std::string text;
    for (const auto& a : arrivals) text += static_cast<char>(a.byte);
    return text;
  }

  // Waits for the simulator to end (killing it after 10 s) and returns its exit status.
  int Finish() {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      // WNOHANG makes waitpid return at once while the simulator runs, so the 1000 rounds of 10 ms
      // can act as a time limit.
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        // The process has been reaped and its number may be reused, so TearDown must not signal
        // it.
        m_pid = -1;
        // A death by signal becomes 128 plus its number, for example 143 for SIGTERM, which keeps
        // it apart from the simulator's own small exit codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the simulator did not end";
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    return -1;
  }

  // Reads until the pipe ends, which happens when the simulator exits, so call it after Finish;
  // earlier it would block.
  std::string Report() {
    std::string report;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(m_out, buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    return report;
  }

  // Looks at the link itself, because a link left behind would dangle once its terminal has
  // closed.
  bool LinkGone() const { return !fs::exists(fs::symlink_status(m_link)); }

  fs::path m_dir;
  fs::path m_link;
  pid_t m_pid = -1;
  int m_out = -1;
  int m_in = -1;
  int m_port = -1;
};

// Matches whole lines: "> ABC" is not found in "> ABCD". The newline put in front lets the first
// line match as well.
bool Has(const std::string& report, const std::string& line) {
  return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(ScannerProcess, SendsEachBarcodeWithItsTerminatorOnceTheWedgeSpeaks) {
  Start({"--wait-connect=20", "--terminator=10", "--escapes", "ABC", "12 34", "x\\x00y\\r"});
  OpenPort();
  // The target has to be read now, since the link is gone by the time the report is checked.
  const std::string pty = fs::read_symlink(m_link).string();
  EXPECT_TRUE(Receive(1, std::chrono::milliseconds(300)).empty()) << "sent before the keep-alive";
  Send("t");
  // The length is given because of the NUL inside: 4 bytes for ABC, 6 for 12 34 and 5 for the last
  // barcode, each with its line feed, make 15.
  const std::string expected("ABC\n12 34\nx\0y\r\n", 15);
  EXPECT_EQ(Text(Receive(expected.size())), expected);
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(LinkGone());
  const std::string report = Report();
  EXPECT_TRUE(Has(report, "= ready COM5 -> " + pty)) << report;
  for (const char* line : {"= port opened", "< t", "> ABC", "> 12 34", "> x\\x00y\\x0D"}) {
    EXPECT_TRUE(Has(report, line)) << line << " missing in\n" << report;
  }
  EXPECT_TRUE(Has(report,
                  "= sent 3 barcodes (15 bytes); received 1 bytes: 1 keep-alive, "
                  "0 feedback, 0 other"))
      << report;
}

TEST_F(ScannerProcess, PacesBytesLikeANineThousandSixHundredBaudLine) {
  // 96 characters and the default carriage return make the 97 bytes awaited below.
  const std::string barcode(96, '7');
  Start({"--wait-connect=20", "--split-at=90", "--gap-ms=150", barcode});
  OpenPort();
  // The simulator starts only after it has read the keep-alive, so no byte can arrive
  // earlier than its place on the line after this moment. Only such lower bounds are checked:
  // a busy machine may deliver late, never early, and a late read of an earlier byte would
  // make any interval between two arrivals look shorter than it was.
  const auto keepAliveSent = Clock::now();
  Send("t");
  const auto got = Receive(97);
  ASSERT_EQ(got.size(), 97u);
  EXPECT_EQ(Text(got), barcode + "\r");
  using std::chrono::microseconds;
  // Rounded up from 1041.67, which adds about 30 microseconds over 90 bytes; the 500 subtracted
  // below cover that.
  const auto byteTime = microseconds(1042);  // 10 bits at 9600 baud
  EXPECT_GE(got[89].at - keepAliveSent, 89 * byteTime - microseconds(500));
  // Byte 90 is the first after the gap: 90 * 1042 + 150,000 - 500 gives at least 243,280
  // microseconds after the keep-alive.
  EXPECT_GE(got[90].at - keepAliveSent, 90 * byteTime + microseconds(150'000) - microseconds(500))
      << "the pause inside the barcode";
  EXPECT_EQ(Finish(), 0);
}

TEST_F(ScannerProcess, ShowsWhatTheWedgeSendsBackAndWhenItLetsGo) {
  Start({"--wait-connect=20", "--stay", "0123"});
  OpenPort();
  Send("t");
  ASSERT_EQ(Text(Receive(5)), "0123\r");
  Send("F");
  Send("?");
  Send("t");
  // Gives the simulator time to read the three bytes before the port closes, so that they appear
  // in the report.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::close(m_port);
  m_port = -1;
  // Time to notice the closed port, and to exit if --stay did not hold it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(LinkGone()) << "--stay keeps the port after the last barcode";
  ::kill(m_pid, SIGTERM);
  // Exit status 0 shows that the signal was handled; dying from it would give 143.
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(LinkGone());
  const std::string report = Report();
  const auto opened = report.find("= port opened");
  const auto closed = report.find("= port closed");
  EXPECT_NE(opened, std::string::npos) << report;
  EXPECT_NE(closed, std::string::npos) << report;
  EXPECT_LT(opened, closed);
  // One search for the joined lines checks their order too, and that nothing was printed between
  // them.
  EXPECT_NE(report.find("< t\n> 0123\n< F\n< ?\n< t\n"), std::string::npos) << report;
  EXPECT_TRUE(Has(report,
                  "= sent 1 barcodes (5 bytes); received 4 bytes: 2 keep-alive, "
                  "1 feedback, 1 other"))
      << report;
}

TEST_F(ScannerProcess, StopSignalsRemoveTheLink) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    // With no barcodes and an empty input, --stay is what keeps the simulator running until the
    // signal.
    Start({"--stay"});
    ASSERT_TRUE(WaitForLink());
    ::kill(m_pid, signo);
    EXPECT_EQ(Finish(), 0) << "signal " << signo;
    EXPECT_TRUE(LinkGone()) << "signal " << signo;
    ::close(m_out);
    // The next round's Start stores a new pipe here, and after the last round TearDown must not
    // close this one again.
    m_out = -1;
  }
}

TEST_F(ScannerProcess, ReadsBarcodesFromStandardInput) {
  Start({"--wait-connect=20"}, true);
  const std::string lines = "A1\r\nB2\n\nC3";  // CR LF, LF, an empty line, no final break
  ASSERT_EQ(::write(m_in, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(m_in);
  // Closing the pipe marks the end of input, which completes C3 although no line break follows it.
  m_in = -1;
  OpenPort();
  Send("t");
  // The CR of a CR LF pair is dropped, and the empty line sends a bare terminator: 3 + 3 + 1 + 3
  // bytes make 10.
  EXPECT_EQ(Text(Receive(10)), "A1\rB2\r\rC3\r");
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(LinkGone());
}

TEST_F(ScannerProcess, RefusesToTakeAPortThatExists) {
  fs::create_directories(m_link.parent_path());
  std::ofstream(m_link) << "a pinned scanner";
  Start({"--linger-ms=0", "123"});
  // Same value as kExitUsage: a port that is already taken ends the run like a bad argument.
  EXPECT_EQ(Finish(), 2);
  std::ifstream kept(m_link);
  std::string content;
  std::getline(kept, content);
  // The file's content is compared because a file rewritten in place would still exist.
  EXPECT_EQ(content, "a pinned scanner");
}

TEST_F(ScannerProcess, GivesUpWhenTheWedgeNeverConnects) {
  Start({"--wait-connect=1", "123"});
  // Same value as kExitNoConnection. No test code opens the port, so the one-second wait runs out,
  // and the summary is still printed.
  EXPECT_EQ(Finish(), 3);
  EXPECT_TRUE(LinkGone());
  EXPECT_TRUE(Has(Report(),
                  "= sent 0 barcodes (0 bytes); received 0 bytes: 0 keep-alive, "
                  "0 feedback, 0 other"));
}

TEST_F(ScannerProcess, UsageErrorsTouchNothing) {
  Start({"--port=300", "123"});
  EXPECT_EQ(Finish(), 2);
  // The arguments are refused before the ports folder is created, so a mistyped port leaves
  // nothing to tidy up.
  EXPECT_FALSE(fs::exists(m_dir / "ports"));
}

}  // namespace
