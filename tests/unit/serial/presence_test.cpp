// The presence rule over device-name lists, and the probe's handling of a failed listing.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_serial.h"
#include "serial/blue_serial_com.h"

namespace tolvane {
namespace {

int Match(const std::string& name, int n) {
  std::string list = "AUX";
  list.push_back('\0');
  list += name;
  list.push_back('\0');
  list.push_back('\0');
  return DeviceListNamesPort(list.data(), static_cast<std::uint32_t>(list.size()), n);
}

TEST(PresenceRule, NamesAndNumbers) {
  struct Case {
    const char* name;
    int n;
    int want;
  };
  const Case cases[] = {
      {"COM1", 1, 1},       {"com1", 1, 1},         {"Com1", 1, 1},       {"COM01", 1, 1},
      {"COM 1", 1, 1},      {"COM\t+1", 1, 1},      {"COM10", 1, 0},      {"COM10", 10, 1},
      {"COM1A", 1, 1},      {"COM", 0, 0},          {"CO", 0, 0},         {"COM0", 0, 1},
      {"COMx", 0, 1},       {"COM5", 0, 0},         {"COM-1", -1, 1},     {"COM1", -1, 0},
      {"CON1", 1, 0},       {"XCOM1", 1, 0},        {"COM99999999999", 2147483647, 1},
      {"COM-99999999999", -2147483647 - 1, 1},      {"COM2147483648", 2147483647, 1},
      {"LPT1", 1, 0},       {"COM255", 255, 1},     {"COM\xff" "1", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Match(c.name, c.n), c.want) << '"' << c.name << "\" n=" << c.n;
  }
}

TEST(PresenceRule, NeverReadsPastTheReportedLength) {
  // "COM1" is present in the buffer but beyond the reported length.
  const char list[] = {'C', 'O', 'M', '2', '\0', 'C', 'O', 'M', '1', '\0', '\0'};
  EXPECT_EQ(DeviceListNamesPort(list, 5, 1), 0);
  EXPECT_EQ(DeviceListNamesPort(list, 5, 2), 1);
  // A list cut without its final NUL does not run on.
  const char cut[] = {'C', 'O', 'M', '3'};
  EXPECT_EQ(DeviceListNamesPort(cut, 4, 3), 1);
  EXPECT_EQ(DeviceListNamesPort(cut, 3, 3), 0);
}

TEST(PresenceProbe, FailedOrOversizedListingMeansAbsent) {
  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  line.Appear("COM3");
  CBlueSerialCom com{line, &line};
  EXPECT_EQ(com.IsComPortPresent(3), 1);
  EXPECT_EQ(com.IsComPortPresent(4), 0);

  line.FailNext(sim::SerialOp::QueryDosDevice);
  EXPECT_EQ(com.IsComPortPresent(3), 0);

  // Fill the list past 65535 characters with junk names: the listing fails as a whole.
  for (int i = 0; i < 7000; ++i) line.AddListedName("JUNKNAME" + std::to_string(i));
  EXPECT_EQ(com.IsComPortPresent(3), 0);
}

}  // namespace
}  // namespace tolvane
