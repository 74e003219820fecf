// What the uinput back-end tells a user whose machine cannot give it a virtual keyboard.
// Runs on the build machine: no uinput is needed to reach these paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/uinput/uinput_keyboard.h"

namespace tolvane {
namespace {

struct OpenErrorCase {
  int err;
  std::vector<std::string> mustSay;
};

TEST(UinputOpenError, TellsHowToMendEachCause) {
  const OpenErrorCase cases[] = {
      {ENOENT, {"/dev/uinput", "No such file", "sudo modprobe uinput", "modules-load.d"}},
      {ENODEV, {"sudo modprobe uinput"}},
      {EACCES,
       {"Permission denied", "99-tolvane-uinput.rules", "udevadm", "usermod -aG tolvane-uinput",
        "groupadd --system tolvane-uinput", "log in again"}},
      {EPERM, {"99-tolvane-uinput.rules", "usermod -aG tolvane-uinput"}},
      {EIO, {"/dev/uinput", "Input/output error", "cannot be sent"}},
  };
  for (const auto& c : cases) {
    const std::string text = DescribeUinputOpenError("/dev/uinput", c.err);
    for (const auto& part : c.mustSay) {
      EXPECT_NE(text.find(part), std::string::npos) << "errno " << c.err << ": " << text;
    }
  }
  // Module advice is for a missing module only: a permission problem must not send the user
  // off loading modules.
  EXPECT_EQ(DescribeUinputOpenError("/dev/uinput", EACCES).find("modprobe"), std::string::npos);
  // The input group reads every keyboard of the machine: never the advice.
  for (const int err : {EACCES, EPERM}) {
    const std::string text = DescribeUinputOpenError("/dev/uinput", err);
    EXPECT_EQ(text.find("-aG input "), std::string::npos) << text;
    EXPECT_EQ(text.find("input group"), std::string::npos) << text;
  }
}

std::unique_ptr<XkbLayout> Us() {
  std::string error;
  auto layout = XkbLayout::FromNames("us", "", &error);
  EXPECT_TRUE(layout) << error;
  return layout;
}

TEST(UinputKeyboardCreate, FailsClearlyOnWrongDevices) {
  char scratch[] = "/tmp/tolvane-uinput-XXXXXX";
  const int fd = mkstemp(scratch);
  ASSERT_GE(fd, 0);
  close(fd);
  const struct {
    std::string path;
    std::string mustSay;
  } cases[] = {
      {"/nonexistent/uinput", "sudo modprobe uinput"},
      {"/dev/null", "/dev/null: not a uinput device"},
      {scratch, "not a uinput device"},
  };
  for (const auto& c : cases) {
    UinputOptions options;
    options.devicePath = c.path;
    UinputKeyboard keyboard(Us(), options);
    std::string error;
    EXPECT_FALSE(keyboard.Create(&error)) << c.path;
    EXPECT_NE(error.find(c.mustSay), std::string::npos) << error;
    EXPECT_TRUE(keyboard.Device().EventNode().empty());
    // Key events on a keyboard that was never made go nowhere, quietly.
    keyboard.KeyEvent(0x41, false);
    keyboard.KeyEvent(0x41, true);
  }
  std::remove(scratch);
}

TEST(UinputLayoutSpec, SplitsLayoutAndVariant) {
  const struct {
    std::string layoutArg;
    bool ok;
    std::string layout, variant;
  } cases[] = {
      {"de", true, "de", ""},  {"us:intl", true, "us", "intl"},
      {"fr:", true, "fr", ""}, {":intl", false, "", "intl"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string layout, variant;
    EXPECT_EQ(ParseLayoutSpec(c.layoutArg, &layout, &variant), c.ok) << c.layoutArg;
    EXPECT_EQ(layout, c.layout) << c.layoutArg;
    EXPECT_EQ(variant, c.variant) << c.layoutArg;
  }
}

TEST(UinputFactory, RefusesABadLayoutBeforeTouchingTheDevice) {
  const struct {
    std::string layoutArg;
    std::string mustSay;
  } cases[] = {
      {":intl", "--layout"},
      {"no-such-layout", "no-such-layout"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(MakeUinputKeyboard(c.layoutArg, &error), nullptr) << c.layoutArg;
    EXPECT_NE(error.find(c.mustSay), std::string::npos) << error;
    EXPECT_EQ(error.find("uinput"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tolvane
