// The serial back-end on a real Wine COM port (a pty behind it, driven by
// win32_serial_port_test.py; skipped without TOLVANE_TEST_COM). The far end answers each
// keep-alive byte with 'Z' and goes away on 'q'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/win32/win32_serial.h"
#include "serial/blue_serial_com.h"

namespace tolvane {
namespace {

TEST(Win32SerialPortTest, OpensSetsUpTheLineAndMovesBytes) {
  const char* com = std::getenv("TOLVANE_TEST_COM");
  if (com == nullptr) GTEST_SKIP() << "run by win32_serial_port_test.py with a pty as COM port";
  const std::string name = com;
  const int n = std::atoi(name.c_str() + 3);
  Win32Serial serial;
  Win32DeviceNames names;
  CBlueSerialCom channel(serial, &names);
  EXPECT_EQ(channel.IsComPortPresent(n), 1);
  ASSERT_EQ(channel.Open(name, 9600, 100), 1) << serial.LastOsError().text;
  EXPECT_EQ(channel.m_bOpen, 1);

  // What the driver holds now.
  Dcb dcb;
  ASSERT_TRUE(serial.GetCommState(channel.m_hComm, dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  CommTimeouts timeouts;
  ASSERT_TRUE(serial.GetCommTimeouts(channel.m_hComm, timeouts));
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 100u);
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);

  const std::uint8_t t = 't';
  EXPECT_TRUE(channel.WriteBytes(&t, 1));
  std::uint8_t frame[256] = {};
  FrameResult result = FRAME_NOTHING;
  for (int i = 0; i < 50 && result != FRAME_COMPLETE; ++i) {
    result = channel.ReadFrame(frame, 255, 'Z', 0, 0);
  }
  EXPECT_EQ(result, FRAME_COMPLETE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame)), "Z");
  // Nothing more comes: the read ends at its time-out with nothing.
  EXPECT_EQ(channel.ReadFrame(frame, 255, 'Z', 0, 0), FRAME_NOTHING);
  channel.Close();
  EXPECT_EQ(channel.m_bOpen, 0);
  // Released: it opens again.
  ASSERT_EQ(channel.Open(name, 9600, 100), 1);

  // The far end goes away ('q' asks for that): the keep-alive write is what notices it, and
  // the reason reads as a device that is gone.
  const std::uint8_t q = 'q';
  ASSERT_TRUE(channel.WriteBytes(&q, 1));
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    failed = !channel.WriteBytes(&t, 1);
    if (!failed) serial.Sleep(20);
  }
  EXPECT_TRUE(failed);
  const OsError error = serial.LastOsError();
  EXPECT_EQ(error.kind, OsErrorKind::NotFound) << error.code << " " << error.text;
  channel.Close();
}

}  // namespace
}  // namespace tolvane
