// The application object without a window, as the headless program runs it: the settings,
// the port, the typing and every notice work with no dialog, and a window that goes away
// leaves the application running without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "dialog_fixture.h"

namespace tolvane::testing {
namespace {

using Said = std::vector<std::pair<NoticeKind, std::string>>;

std::string OnCom5(const std::string& text) {
  std::string out = text;
  out.replace(out.find("none"), 4, "5");
  return out;
}

TEST(AppAlone, ReadsTypesAndSaysEveryNoticeWithoutAWindow) {
  DialogFixture f;
  f.files.files[f.iniPath] = OnCom5(kDefaultText) + "[KEYDELAY]\r\nabc\r\n";
  f.files.replaceFails = true;
  CTolvaneApp& app = f.CreateApp();
  Said said;
  app.Notices().Subscribe([&](const Notice& n) { said.emplace_back(n.kind, n.line); });
  app.LoadSettings();
  ASSERT_TRUE(app.Start());
  f.serial.Appear("COM5");
  f.RunForMs(1500);
  f.serial.Arrive("COM5", f.clock.NowUs() + 10000, "42\r");
  f.RunForMs(2000);

  EXPECT_EQ(f.keyboard.TypedText(), "42\r");
  ASSERT_GE(said.size(), 3u);
  EXPECT_EQ(said[0].first, NoticeKind::BadSetting);
  EXPECT_NE(said[0].second.find("[KEYDELAY] \"abc\""), std::string::npos) << said[0].second;
  ASSERT_TRUE(app.Store().LastSaveFailure());
  EXPECT_EQ(said[1],
            std::pair(NoticeKind::SaveFailed, SaveFailureLine(*app.Store().LastSaveFailure())));
  EXPECT_EQ(said.back(),
            std::pair(NoticeKind::Connection, std::string("connected to COM5 (/dev/sim/COM5)")));
  // Nothing reached a window: there is none.
  EXPECT_TRUE(f.host.statusLines.empty());
  EXPECT_FALSE(f.host.trayIconShown);

  // Saving works again: said once, and the failure is gone.
  f.files.replaceFails = false;
  app.ApplyAndSave();
  app.ApplyAndSave();
  EXPECT_EQ(said.back(), std::pair(NoticeKind::SaveRecovered, SaveRecoveredLine(f.iniPath)));
  EXPECT_EQ(std::count_if(said.begin(), said.end(),
                          [](const auto& s) { return s.first == NoticeKind::SaveRecovered; }),
            1);
  EXPECT_FALSE(app.Store().LastSaveFailure());
}

TEST(AppAlone, AWindowThatWentAwayHearsNothingMore) {
  DialogFixture f;
  f.files.files[f.iniPath] = OnCom5(kDefaultText);
  f.Start();
  f.RunForMs(500);  // the auto-hide: the icon is shown
  ASSERT_TRUE(f.host.trayIconShown);
  Said said;
  f.app->Notices().Subscribe([&](const Notice& n) { said.emplace_back(n.kind, n.line); });
  f.dlg.reset();
  const std::vector<std::string> lines = f.host.statusLines;
  const std::vector<std::string> notifications = f.host.notifications;
  const int modifies = f.host.modifies;
  f.serial.Appear("COM5");
  f.files.replaceFails = true;
  f.app->ApplyAndSave();
  f.RunForMs(1500);
  EXPECT_EQ(said.size(), 2u) << "the save failure and the connection, to the one left";
  EXPECT_TRUE(f.app->Core().Connected());
  EXPECT_EQ(f.host.statusLines, lines);
  EXPECT_EQ(f.host.notifications, notifications);
  EXPECT_EQ(f.host.modifies, modifies);
}

}  // namespace
}  // namespace tolvane::testing
