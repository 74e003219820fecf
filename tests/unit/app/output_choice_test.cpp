// Which output --output=auto takes in each kind of session, and what it says.
#include "app/output_choice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// Runs the automatic output choice on invented sessions, with a lambda standing in for the opening
// of real devices. A table row pairs the facts of a session and the kinds that would open there
// with the choice, the text and the warning expected from them. The lambda notes each kind it is
// asked for and hands back a reason, so a test can check the order of attempts and find the reason
// again in the text. The later tests enter the order after libei and follow a long reason into the
// warning.
struct Case {
  const char* name;
  SessionFacts session;
  std::set<OutputKind> openable;
  std::optional<OutputKind> chosen;
  std::vector<std::string> lineHas;
  bool warns;
};

// Rows that share a session differ only in what opens, which shows the order of preference:
// gnomeWayland takes the virtual keyboard, then uinput once that is denied, then X11 once both
// are.
TEST(AutoOutput, FollowsTheSession) {
  // The facts are given by position, so the order of the members in SessionFacts matters here. The
  // expected texts show the first three printed as XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY.
  const SessionFacts gnomeWayland{"wayland", "wayland-0", ":0", true, "", false};
  const SessionFacts x11{"x11", "", ":0", false, "", false};
  const SessionFacts gnomeWithPortal{"wayland", "wayland-0", ":0", true, "gnome-shell", true};
  const std::vector<Case> cases = {
      {"Wayland session with libei: the desktop's grant first, the compositor named",
       gnomeWithPortal,
       {OutputKind::Libei, OutputKind::WaylandVk, OutputKind::Uinput},
       OutputKind::Libei,
       {"typing through libei (the desktop's RemoteDesktop portal)", "compositor gnome-shell"},
       false},
      {"no portal: the virtual keyboard",
       gnomeWithPortal,
       {OutputKind::WaylandVk, OutputKind::Uinput},
       OutputKind::WaylandVk,
       {"Passed over libei (the desktop's RemoteDesktop portal): denied"},
       false},
      {"X11 session: no portal even where libei is built",
       {"x11", "", ":0", false, "", true},
       {OutputKind::Libei, OutputKind::X11},
       OutputKind::X11,
       {"an X11 session"},
       false},
      {"Wayland session with a virtual keyboard: the compositor's way first",
       gnomeWayland,
       {OutputKind::WaylandVk, OutputKind::X11, OutputKind::Uinput},
       OutputKind::WaylandVk,
       {"typing through the compositor's virtual keyboard", "XDG_SESSION_TYPE=wayland"},
       false},
      {"Wayland session: uinput before XWayland",
       gnomeWayland,
       {OutputKind::X11, OutputKind::Uinput},
       OutputKind::Uinput,
       {"typing through uinput", "Wayland session (XDG_SESSION_TYPE=wayland)"},
       false},
      {"Wayland session without uinput: X11, with the warning",
       gnomeWayland,
       {OutputKind::X11},
       OutputKind::X11,
       {"typing through X11", "Passed over the compositor's virtual keyboard: denied",
        "uinput: denied", "only X11 programs"},
       true},
      {"X11 session: XTest first",
       x11,
       {OutputKind::X11, OutputKind::Uinput},
       OutputKind::X11,
       {"typing through X11 (XTest)", "an X11 session"},
       false},
      {"X11 session whose server refuses: uinput",
       x11,
       {OutputKind::Uinput},
       OutputKind::Uinput,
       {"typing through uinput", "Passed over X11 (XTest): refused"},
       false},
      {"no session type, only WAYLAND_DISPLAY: Wayland",
       {"", "wayland-1", ":1", true, "", false},
       {OutputKind::X11, OutputKind::Uinput},
       OutputKind::Uinput,
       {"Wayland session (WAYLAND_DISPLAY=wayland-1)"},
       false},
      {"X11 session running a nested compositor stays X11",
       {"x11", "w", ":0", true, "", false},
       {OutputKind::X11, OutputKind::Uinput},
       OutputKind::X11,
       {"an X11 session"},
       false},
      {"says Wayland, no compositor listening",
       {"wayland", "wayland-9", "", false, "", false},
       {OutputKind::X11, OutputKind::Uinput},
       OutputKind::Uinput,
       {"no compositor listens at WAYLAND_DISPLAY=wayland-9"},
       false},
      {"says Wayland, no display at all, no uinput: nothing",
       {"wayland", "", "", false, "", false},
       {},
       std::nullopt,
       {"no way to type keystrokes", "WAYLAND_DISPLAY is not set", "uinput: denied"},
       false},
      {"console: uinput only",
       {"tty", "", "", false, "", false},
       {OutputKind::X11, OutputKind::Uinput},
       OutputKind::Uinput,
       {"no graphical session"},
       false},
      {"plain DISPLAY (ssh -X, a kiosk X server)",
       {"", "", "localhost:10", false, "", false},
       {OutputKind::X11},
       OutputKind::X11,
       {"a display at DISPLAY=localhost:10"},
       false},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so the check for repeated attempts does not mix two sessions.
    std::vector<OutputKind> tried;
    const OutputDecision d = DecideAutoOutput(c.session, [&](OutputKind kind, std::string* why) {
      // Noted before the answer is given, so refused kinds count as attempts too.
      tried.push_back(kind);
      *why = kind == OutputKind::X11 ? "refused" : "denied";
      // The reason is filled in even when the kind opens. The different words for X11 and the rest
      // let a row tell whose reason was quoted, as in "Passed over X11 (XTest): refused".
      return c.openable.count(kind) != 0;
    });
    // Both sides are optionals: the row where nothing opens expects std::nullopt, not some
    // fallback kind.
    EXPECT_EQ(d.chosen, c.chosen) << c.name;
    // Only fragments are looked for, so the wording around them may change without breaking a row.
    for (const std::string& part : c.lineHas)
      EXPECT_NE(d.line.find(part), std::string::npos) << c.name << ": " << d.line;
    // Only the presence of a warning is compared. One row expects it: the Wayland session left
    // with X11.
    EXPECT_EQ(!d.warning.empty(), c.warns) << c.name << ": " << d.warning;
    // Each output is opened at most once: a second attempt could create a second device.
    EXPECT_EQ(std::set<OutputKind>(tried.begin(), tried.end()).size(), tried.size()) << c.name;
  }
}

// A portal that fails after the start hands over to what follows it, never to itself.
TEST(AutoOutput, AfterThePortalComesTheRestOfTheOrder) {
  std::vector<OutputKind> tried;
  // The facts still say that libei is available, so its absence from the attempts comes from
  // starting after it and not from the session.
  const OutputDecision d = DecideAutoOutputAfter(
      OutputKind::Libei, {"wayland", "wayland-0", ":0", true, "kwin_wayland", true},
      [&](OutputKind kind, std::string* why) {
        tried.push_back(kind);
        *why = "denied";
        // The virtual keyboard is denied, which forces a second step.
        return kind == OutputKind::Uinput;
      });
  // The vector comparison fixes the order as well as the set: X11 is not asked once uinput has
  // opened.
  EXPECT_EQ(tried, (std::vector<OutputKind>{OutputKind::WaylandVk, OutputKind::Uinput}));
  EXPECT_EQ(d.chosen, OutputKind::Uinput);
}

TEST(AutoOutput, TheWarningCarriesTheReasonAndItsFix) {
  // The denied kinds all give the same two-sentence reason, and X11 alone opens, which is the case
  // that warns.
  const OutputDecision d = DecideAutoOutput(
      {"wayland", "wayland-0", ":0", true, "", false}, [](OutputKind kind, std::string* why) {
        *why = "Cannot open /dev/uinput for writing (Permission denied). Install the rule";
        return kind == OutputKind::X11;
      });
  // One fragment from each sentence, so a warning that cut the reason at its first full stop would
  // fail.
  EXPECT_NE(d.warning.find("Permission denied"), std::string::npos) << d.warning;
  EXPECT_NE(d.warning.find("Install the rule"), std::string::npos) << d.warning;
}

}  // namespace
}  // namespace tolvane
