// The Win32 serial back-end: device paths, the OS reason of a failed open, the device-name list.
// Wine lets a second open of a port succeed, so "held by another program" is shown through the
// reading of the error code here and through the channel on the sim platform.
#include "platform/win32/win32_serial.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_error.h"
#include "serial/blue_serial_com.h"

namespace tolvane {
namespace {

TEST(Win32SerialTest, ChannelPathsBecomeWin32DevicePaths) {
  EXPECT_EQ(Win32Serial::Win32DevicePath("//./COM5"), "\\\\.\\COM5");
  EXPECT_EQ(Win32Serial::Win32DevicePath("//./COM255"), "\\\\.\\COM255");
  Win32Serial serial;
  EXPECT_EQ(serial.DeviceName("//./COM12"), "\\\\.\\COM12");
}

TEST(Win32SerialTest, ErrorCodesReadAsTheUserNeedsThem) {
  struct Case {
    DWORD code;
    bool defined;
    OsErrorKind kind;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, false, OsErrorKind::NotFound},
      {ERROR_PATH_NOT_FOUND, false, OsErrorKind::NotFound},
      {ERROR_DEVICE_NOT_CONNECTED, true, OsErrorKind::NotFound},
      {ERROR_NOT_READY, true, OsErrorKind::NotFound},  // Wine, once the device behind is gone
      // What Windows answers for a port another program holds open.
      {ERROR_ACCESS_DENIED, true, OsErrorKind::Busy},
      {ERROR_ACCESS_DENIED, false, OsErrorKind::AccessDenied},
      {ERROR_SHARING_VIOLATION, true, OsErrorKind::Busy},
      {ERROR_GEN_FAILURE, true, OsErrorKind::Other},
      {ERROR_SUCCESS, true, OsErrorKind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Win32Serial::KindOf(c.code, c.defined), c.kind);
  }
}

TEST(Win32SerialTest, MissingPortFailsWithTheSystemsReason) {
  Win32Serial serial;
  Win32DeviceNames names;
  CBlueSerialCom channel(serial, &names);
  EXPECT_EQ(channel.Open("COM249", 9600, 100), 0);
  EXPECT_EQ(channel.m_bOpen, 0);
  const OsError error = serial.LastOsError();
  EXPECT_EQ(error.kind, OsErrorKind::NotFound);
  EXPECT_EQ(error.code, static_cast<long>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(error.text.empty());
  EXPECT_NE(error.text.back(), '\n');
  EXPECT_EQ(channel.IsComPortPresent(249), 0);
  // A channel whose open failed reaches no port, nor does the back-end on its own: the invalid
  // handle's value would otherwise stand for this process.
  const std::uint8_t t = 't';
  EXPECT_FALSE(channel.WriteBytes(&t, 1));
  std::uint32_t written = 1;
  EXPECT_FALSE(serial.WriteFile(INVALID_PORT_HANDLE, t, written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(serial.LastOsError().code, static_cast<long>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(serial.CloseHandle(INVALID_PORT_HANDLE));
}

TEST(Win32SerialTest, DeviceNameListEndsWithAnEmptyNameOrFailsWhenItDoesNotFit) {
  Win32DeviceNames names;
  auto buffer = std::make_unique<char[]>(65536);
  const std::uint32_t length = names.QueryDosDevice(buffer.get(), 65535);
  ASSERT_GT(length, 2u);
  ASSERT_LE(length, 65535u);
  EXPECT_EQ(buffer[length - 1], '\0');
  EXPECT_EQ(buffer[length - 2], '\0');
  char tiny[4];
  EXPECT_EQ(names.QueryDosDevice(tiny, sizeof tiny), 0u);
}

TEST(Win32SerialTest, SystemErrorTextIsValidUtf8WithoutLineBreak) {
  const std::string text = Win32ErrorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                  static_cast<int>(text.size()), nullptr, 0) > 0,
            true);
  EXPECT_EQ(Win32ErrorText(0xDEADBEEF).rfind("error ", 0), 0u);
}

}  // namespace
}  // namespace tolvane
