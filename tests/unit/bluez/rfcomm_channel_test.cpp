// The socket channel against a socket pair, the test playing the scanner: bytes both ways,
// settings kept, a hang-up on end of stream or reset, and no SIGPIPE on a dead link.
#include "platform/bluez/rfcomm_channel.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

struct Link {
  Link() {
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    handle = channels.Adopt(fds[0], "00:AA:BB:CC:DD:EE", [this](const std::string& a, bool h) {
      closed.push_back(a);
      heard.push_back(h);
    });
    CommTimeouts t;
    t.ReadTotalTimeoutMultiplier = 20;
    channels.SetCommTimeouts(handle, t);
  }
  ~Link() {
    if (fds[1] >= 0) ::close(fds[1]);
  }
  RfcommChannels channels;
  int fds[2] = {-1, -1};
  PortHandle handle = INVALID_PORT_HANDLE;
  std::vector<std::string> closed;
  std::vector<bool> heard;
};

TEST(RfcommChannel, BytesBothWaysAndSettingsKeptAsGiven) {
  Link link;
  EXPECT_TRUE(RfcommChannels::Owns(link.handle));
  Dcb dcb;
  dcb.BaudRate = 9600;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fAbortOnError = true;
  EXPECT_TRUE(link.channels.SetCommState(link.handle, dcb));
  Dcb back;
  EXPECT_TRUE(link.channels.GetCommState(link.handle, back));
  EXPECT_EQ(back.BaudRate, 9600u);
  EXPECT_TRUE(back.fAbortOnError);

  std::uint8_t byte = 0;
  std::uint32_t n = 9;
  // The loop watches the socket itself.
  EXPECT_EQ(link.channels.Descriptor(link.handle), link.fds[0]);
  EXPECT_TRUE(link.channels.ReadFile(link.handle, byte, n));  // time-out: nothing yet
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(::send(link.fds[1], "A\r", 2, 0), 2);
  EXPECT_TRUE(link.channels.ReadFile(link.handle, byte, n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(byte, 'A');
  EXPECT_TRUE(link.channels.ReadFile(link.handle, byte, n));
  EXPECT_EQ(byte, '\r');
  EXPECT_TRUE(link.channels.WriteFile(link.handle, 'F', n));
  char got = 0;
  EXPECT_EQ(::recv(link.fds[1], &got, 1, 0), 1);
  EXPECT_EQ(got, 'F');
  // Its owner learns that the link brought something (it was no mere hang-up).
  EXPECT_TRUE(link.channels.CloseHandle(link.handle));
  EXPECT_EQ(link.heard, std::vector<bool>{true});
}

TEST(RfcommChannel, EndOfStreamOrResetIsAHangUp) {
  struct Case {
    const char* what;
    bool unreadAtPeer;  // the peer closes with our byte unread: we read ECONNRESET, as a
                        // lost Bluetooth link reads
    bool write;         // the call that meets the hang-up
  };
  const Case cases[] = {
      {"end of stream, read", false, false},
      {"reset, read", true, false},
      {"dead link, write: no SIGPIPE", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link link;
    std::uint8_t byte = 0;
    std::uint32_t n = 0;
    if (c.unreadAtPeer) {
      ASSERT_TRUE(link.channels.WriteFile(link.handle, 't', n));
    }
    ::close(link.fds[1]);
    link.fds[1] = -1;
    const bool ok = c.write ? link.channels.WriteFile(link.handle, 't', n)
                            : link.channels.ReadFile(link.handle, byte, n);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(link.channels.LastError() == EPIPE || link.channels.LastError() == ECONNRESET)
        << link.channels.LastError();
    EXPECT_EQ(link.closed, std::vector<std::string>{"00:AA:BB:CC:DD:EE"});
    EXPECT_EQ(link.heard, std::vector<bool>{false});
    // Every later call fails with the same reason; closing still ends the handle, and says
    // nothing twice.
    const int why = link.channels.LastError();
    EXPECT_FALSE(link.channels.WriteFile(link.handle, 't', n));
    EXPECT_EQ(link.channels.LastError(), why);
    EXPECT_TRUE(link.channels.CloseHandle(link.handle));
    EXPECT_EQ(link.closed.size(), 1u);
  }
}

TEST(RfcommChannel, CloseShutsTheSocketDownForEveryCopy) {
  Link link;
  // BlueZ keeps a copy of a socket it hands over: closing ours alone must still end the link.
  const int bluezCopy = ::dup(link.fds[0]);
  EXPECT_TRUE(link.channels.CloseHandle(link.handle));
  char c;
  EXPECT_EQ(::recv(link.fds[1], &c, 1, MSG_DONTWAIT), 0);
  EXPECT_EQ(link.closed, std::vector<std::string>{"00:AA:BB:CC:DD:EE"});
  ::close(bluezCopy);
}

TEST(RfcommChannel, HangUpFromOutsideEndsTheNextRead) {
  Link link;
  link.channels.HangUp("00:AA:BB:CC:DD:EE");
  std::uint8_t byte = 0;
  std::uint32_t n = 0;
  EXPECT_FALSE(link.channels.ReadFile(link.handle, byte, n));
  EXPECT_EQ(link.channels.SocketOf("00:AA:BB:CC:DD:EE"), -1);
}

}  // namespace
}  // namespace tolvane
