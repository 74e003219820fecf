// The libei output typing whole barcodes into an EIS server that decodes them with the keymap
// and the active group it handed out: a key looked up in the wrong keymap or group shows as a
// wrong character.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_eis_server.h"
#include "keys/keystroke_emitter.h"
#include "platform/libei/libei_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "serial/blue_serial_com.h"
#include "support/barcode_typist.h"
#include "support/ready_libei_keyboard.h"

namespace tolvane {
namespace {

using testing::FakeEisServer;

struct Typist {
  std::vector<std::string> reports;
  std::unique_ptr<KeyboardApi> keyboard;
  std::string error;
  int connections = 0;
  int readies = 0;  // each keyboard that became ready to type

  // What the desktop says is active; a test may switch it between barcodes.
  std::shared_ptr<std::string> desktop;

  Typist(FakeEisServer& server, const std::string& desktopLayout)
      : desktop(std::make_shared<std::string>(desktopLayout)) {
    LibeiOptions options;
    options.activeLayout = [d = desktop] { return *d; };
    options.firstKeyWaitMs = 0;
    options.say = [this](const std::string& line) { reports.push_back(line); };
    // How long a connection without a keyboard is given before it is replaced.
    options.connectTimeoutMs = 500;
    options.ready = [this](const std::string& failure) {
      if (failure.empty()) ++readies;
    };
    auto connector = [this, &server](std::string* why) {
      ++connections;
      const int fd = server.NewClientFd();
      if (fd < 0) *why = "no connection";
      return fd;
    };
    keyboard = MakeReadyLibeiKeyboard(connector, options, &error);
  }
};

// Serves the loop as the program does, until `done` or a few seconds passed.
template <typename Done>
bool ServeLoopUntil(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class Barcodes : public ::testing::Test, protected OutputTypist {
 protected:
  static std::string Settled(FakeEisServer& server, const std::string& expected) {
    server.WaitFor([&] { return server.Text().size() >= expected.size(); });
    return server.Text();
  }
};

struct Case {
  const char* groups;  // the compositor's keymap
  std::uint32_t activeGroup;
  const char* desktop;  // the layout the desktop says is active
  const char* barcode;  // Windows-1252
  const char* typed;    // UTF-8
};

TEST_F(Barcodes, KeysFromTheGroupOfTheDesktopsLayout) {
  const Case cases[] = {
      {"us", 0, "us", "Ab1-x@y", "Ab1-x@y\n"},
      {"de", 0, "de", "zy@\xE4\xF6\xFC\xDF\x80", "zy@äöüß€\n"},
      // A UTF-8 barcode: its characters are looked up as Unicode in the same group.
      {"de", 0, "de", "zy@€äöüß", "zy@€äöüß\n"},
      {"us,de", 1, "de", "ä€", "ä€\n"},
      {"fr", 0, "fr", "aqzw1&", "aqzw1&\n"},
      {"us,de", 1, "de", "zy@\xE4", "zy@ä\n"},
      {"fr,us,de", 2, "de", "zy@", "zy@\n"},
      {"de,fr", 1, "fr", "aqzw", "aqzw\n"},
      // A character the compositor's keymap lacks is skipped; the rest is typed.
      {"us", 0, "us",
       "a\xE0"
       "b",
       "ab\n"},
  };
  for (const auto& c : cases) {
    FakeEisServer server(c.groups, c.activeGroup);
    Typist typist(server, c.desktop);
    ASSERT_TRUE(typist.keyboard) << typist.error;
    Type(*typist.keyboard, c.barcode);
    EXPECT_EQ(Settled(server, c.typed), c.typed) << c.desktop << " in " << c.groups;
  }
}

// GNOME switches layouts by locking another group of the same keymap, and tells its EIS
// clients nothing: the next barcode follows the desktop's switch, and a layout the keymap
// lacks types nothing and says so.
TEST_F(Barcodes, FollowsTheDesktopsSwitchBetweenBarcodes) {
  FakeEisServer server("us,de", 1);
  Typist typist(server, "de");
  ASSERT_TRUE(typist.keyboard) << typist.error;
  Type(*typist.keyboard, "zy");
  ASSERT_EQ(Settled(server, "zy\n"), "zy\n");
  server.SetActiveGroup(0);
  *typist.desktop = "us";
  Type(*typist.keyboard, "zy@");
  EXPECT_EQ(Settled(server, "zy\nzy@\n"), "zy\nzy@\n");
  *typist.desktop = "fr";
  Type(*typist.keyboard, "a");
  *typist.desktop = "us";
  Type(*typist.keyboard, "b");
  EXPECT_EQ(Settled(server, "zy\nzy@\nb\n"), "zy\nzy@\nb\n");
  ASSERT_FALSE(typist.reports.empty());
  EXPECT_NE(typist.reports.back().find("is the desktop's active layout 'fr'"), std::string::npos)
      << typist.reports.back();
}

TEST(Libei, DevicesThatCannotBeUsed) {
  struct Refusal {
    const char* groups;
    bool raw;
    const char* desktop;
    const char* reason;
  };
  const Refusal cases[] = {
      {"us,fr", false, "de", "is the desktop's active layout 'de'"},
      {"xkb_keymap { this is no keymap", true, "us", "xkbcommon rejects"},
  };
  for (const auto& c : cases) {
    FakeEisServer server(c.groups, 0, c.raw);
    Typist typist(server, c.desktop);
    EXPECT_FALSE(typist.keyboard);
    EXPECT_NE(typist.error.find(c.reason), std::string::npos) << typist.error;
  }
}

// A compositor that removes the keyboard either offers another on the same connection (a new
// keymap) or none (it restarts): the next barcode goes to the new keyboard, or to a new
// connection, and the one cut by the removal is not finished.
TEST_F(Barcodes, DeviceRemovedMidBarcodeThenAnother) {
  for (const bool addAnother : {true, false}) {
    FakeEisServer server("us", 0);
    Typist typist(server, "us");
    ASSERT_TRUE(typist.keyboard) << typist.error;
    KeyboardApi& keyboard = *typist.keyboard;
    const Hkl hkl = keyboard.GetKeyboardLayout();
    auto press = [&](unsigned char ch) {
      const auto vk = static_cast<std::uint8_t>(keyboard.VkKeyScanEx(ch, hkl) & 0xFF);
      keyboard.KeyEvent(vk, false);
      keyboard.KeyEvent(vk, true);
    };
    keyboard.BeginTyping();
    press('1');
    press('2');
    server.WaitFor([&] { return server.Text() == "12"; });
    server.RemoveDevices(addAnother);
    // The removal arrives while the barcode goes on: what follows it goes nowhere.
    for (int i = 0; i < 50 && typist.reports.empty(); ++i) {
      press('3');
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    keyboard.EndTyping();
    // The next keyboard is waited for on the loop, not by a barcode.
    ASSERT_TRUE(ServeLoopUntil([&] { return typist.readies == 2; })) << addAnother;
    Type(keyboard, "678");
    EXPECT_EQ(Settled(server, "12678\n"), "12678\n") << addAnother;
    ASSERT_EQ(typist.reports.size(), 2u) << addAnother;
    // Keys sent before the removal reached us count as sent: at least the two that arrived.
    EXPECT_NE(typist.reports[0].find("removed the keyboard: "), std::string::npos)
        << typist.reports[0];
    EXPECT_NE(typist.reports[1].find(addAnother ? "new keyboard" : "again"), std::string::npos)
        << typist.reports[1];
    // A portal session hands out one connection: it is kept while it offers a keyboard.
    EXPECT_EQ(typist.connections, addAnother ? 1 : 2);
  }
}

// Nothing waits for the compositor: the keyboard is made at once, refuses barcodes until the
// compositor has offered its keyboard and the seat has settled (keys sent before the clients
// bound a fresh seat are lost), and says when it is ready from the loop.
TEST_F(Barcodes, ReadyOnlyOnceTheCompositorsKeyboardSettled) {
  FakeEisServer server("us", 0);
  LibeiOptions options;
  options.activeLayout = [] { return std::string("us"); };
  options.firstKeyWaitMs = 300;
  std::vector<std::string> answers;
  options.ready = [&answers](const std::string& failure) { answers.push_back(failure); };
  std::string error;
  auto keyboard =
      MakeLibeiKeyboard([&server](std::string*) { return server.NewClientFd(); }, options, &error);
  ASSERT_TRUE(keyboard) << error;
  const TypingGate early = Type(*keyboard, "1");
  EXPECT_FALSE(early.open);
  EXPECT_EQ(early.reason, "the desktop's keyboard is not there");
  EXPECT_TRUE(answers.empty()) << "told from the loop only";
  ASSERT_TRUE(ServeLoopUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<std::string>{""});
  EXPECT_TRUE(Type(*keyboard, "2").open);
  EXPECT_EQ(Settled(server, "2\n"), "2\n");
}

// A connection the portal hands out is renewed by the portal: the keyboard tells its owner of
// the loss, once, and does not connect again on its own; the barcode that meets the loss is
// not typed.
TEST_F(Barcodes, TellsItsOwnerOfALostConnection) {
  for (const bool serverGone : {true, false}) {
    SCOPED_TRACE(serverGone ? "the server went away" : "no keyboard came back");
    auto server = std::make_unique<FakeEisServer>("us", 0);
    std::vector<std::string> lost;
    int connections = 0;
    LibeiOptions options;
    options.activeLayout = [] { return std::string("us"); };
    options.firstKeyWaitMs = 0;
    options.connectTimeoutMs = 300;
    options.lost = [&lost](const std::string& why) { lost.push_back(why); };
    std::string error;
    auto keyboard = MakeReadyLibeiKeyboard(
        [&](std::string* why) {
          ++connections;
          const int fd = server ? server->NewClientFd() : -1;
          if (fd < 0) *why = "no connection";
          return fd;
        },
        options, &error);
    ASSERT_TRUE(keyboard) << error;
    Type(*keyboard, "1");
    ASSERT_EQ(Settled(*server, "1\n"), "1\n");
    if (serverGone) {
      server.reset();
    } else {
      server->RemoveDevices(false);
    }
    // Seen from the loop, between barcodes: a keyboard that is not offered again within the
    // limit makes the connection useless.
    EXPECT_TRUE(ServeLoopUntil([&] { return !lost.empty(); }));
    const TypingGate gate = Type(*keyboard, "2");
    EXPECT_FALSE(gate.open);
    EXPECT_EQ(lost.size(), 1u);
    EXPECT_EQ(connections, 1);
  }
}

}  // namespace
}  // namespace tolvane
