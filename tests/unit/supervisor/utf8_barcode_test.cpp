// How a barcode's bytes become characters, through the whole road of a barcode (the same
// Engine wiring as the scenarios): well-formed UTF-8 with a multi-byte sequence is typed as
// the text it encodes, anything else byte by byte, and --utf8=off keeps every barcode bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"
#include "supervisor/engine.h"

namespace tolvane {
namespace {

// What reached the keyboard, readably: characters of US keys as themselves ("^" before a
// key held with Control), "<E9>" a byte typed by other means, "[U+00FC]" a Unicode
// character typed by other means.
std::string Render(const std::vector<sim::KeyRecord>& events) {
  static const auto inverse = [] {
    std::map<std::uint16_t, char> m;
    for (int c = 0x20; c < 0x7F; ++c)
      m.emplace(sim::UsLayoutLookup(static_cast<unsigned char>(c)), static_cast<char>(c));
    return m;
  }();
  std::string out;
  bool shift = false;
  char buf[16];
  for (const auto& e : events) {
    if (e.kind == sim::KeyRecord::Char) {
      std::snprintf(buf, sizeof buf, "<%02X>", static_cast<unsigned>(e.code));
      out += buf;
    } else if (e.kind == sim::KeyRecord::Unicode) {
      std::snprintf(buf, sizeof buf, "[U+%04X]", static_cast<unsigned>(e.code));
      out += buf;
    } else if (e.code == VK_LSHIFT) {
      shift = e.kind == sim::KeyRecord::Down;
    } else if (e.kind == sim::KeyRecord::Down) {
      if (e.code == VK_LCONTROL) {
        out += '^';
        continue;
      }
      auto it = inverse.find(static_cast<std::uint16_t>((shift ? VKS_SHIFT : 0) | e.code));
      if (it != inverse.end()) {
        out += it->second;
      } else {
        std::snprintf(buf, sizeof buf, "{%02X}", static_cast<unsigned>(e.code));
        out += buf;
      }
    }
  }
  return out;
}

// A scanner on COM5 with the default settings (terminator CR, cut; no suffix key typed
// here), typing into the recorder.
struct Rig {
  explicit Rig(Utf8Mode mode, bool canTypeOtherwise = true) {
    keyboard.SetCanTypeOtherwise(canTypeOtherwise);
    engine.Settings().termi1 = "{NONE}";
    engine.Settings().feedback = 0;
    engine.SetUtf8Mode(mode);
    engine.SelectPort(5);
    line.Appear("COM5", 0);
    engine.Start();
    timers.RunUntil(1'500'000, engine);  // connected
  }
  // Sends bytes paced like a 9600-baud line and returns what was typed for them.
  std::string Scan(const std::string& bytes, std::uint64_t gapUs = 1000) {
    keyboard.Clear();
    const std::uint64_t now = clock.NowUs();
    line.Arrive("COM5", now, bytes, gapUs);
    timers.RunUntil(now + bytes.size() * gapUs + 2'000'000, engine);
    return Render(keyboard.Events());
  }

  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  sim::SimTimers timers{clock};
  sim::RecorderKeyboard keyboard{clock};
  Engine engine{line, &line, keyboard, timers};
};

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Utf8Barcode, BytesBecomeTheCharactersTheyStandFor) {
  struct Case {
    const char* what;
    std::string bytes;  // the barcode, without its terminator
    Utf8Mode mode;
    std::string typed;
  };
  const Case cases[] = {
      {"ASCII", "4006381333931", Utf8Mode::Auto, "4006381333931"},
      {"Windows-1252 only", "caf\xE9 \x80", Utf8Mode::Auto, "caf<E9> <80>"},
      {"two-byte", "M\xC3\xBCller", Utf8Mode::Auto, "M[U+00FC]ller"},
      {"three-byte", "\xE6\x9D\xB1\xE4\xBA\xAC", Utf8Mode::Auto, "[U+6771][U+4EAC]"},
      {"four-byte", "x\xF0\x9F\x98\x80", Utf8Mode::Auto, "x[U+1F600]"},
      {"mixed ASCII and UTF-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x9D\xB1\xE4\xBA\xAC",
       Utf8Mode::Auto, "Gr[U+00FC][U+00DF]e [U+6771][U+4EAC]"},
      {"control characters keep their keys inside UTF-8",
       "\xC3\xBC\x1D"
       "01",
       Utf8Mode::Auto, "[U+00FC]^]01"},
      {"a continuation byte missing", "\xC3(", Utf8Mode::Auto, "<C3>("},
      {"overlong two-byte", "\xC0\xAF", Utf8Mode::Auto, "<C0><AF>"},
      {"overlong three-byte", "\xE0\x80\xAF", Utf8Mode::Auto, "<E0><80><AF>"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", Utf8Mode::Auto, "<F0><8F><BF><BF>"},
      {"0xC1 lead", "\xC1\xBF", Utf8Mode::Auto, "<C1><BF>"},
      {"surrogate", "\xED\xA0\x80", Utf8Mode::Auto, "<ED><A0><80>"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Utf8Mode::Auto, "<F4><90><80><80>"},
      {"cut at the end", "Gr\xC3", Utf8Mode::Auto, "Gr<C3>"},
      {"lone continuation byte", "\xBC", Utf8Mode::Auto, "<BC>"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", Utf8Mode::Auto, "<F8><88><80><80><80>"},
      {"UTF-8 with one stray code-page byte", "M\xC3\xBCller caf\xE9", Utf8Mode::Auto,
       "M<C3><BC>ller caf<E9>"},
      {"leading byte-order mark dropped",
       "\xEF\xBB\xBF"
       "ABC",
       Utf8Mode::Auto, "ABC"},
      {"byte-order mark alone", "\xEF\xBB\xBF", Utf8Mode::Auto, ""},
      {"byte-order mark inside is a character",
       "A\xEF\xBB\xBF"
       "B",
       Utf8Mode::Auto, "A[U+FEFF]B"},
      {"decomposed text is typed as sent", "e\xCC\x81", Utf8Mode::Auto, "e[U+0301]"},
      // Two code-page characters that happen to be UTF-8 ("Ã©") read as one: what --utf8=off
      // is for.
      {"code-page text that is UTF-8", "\xC3\xA9", Utf8Mode::Auto, "[U+00E9]"},
      {"switch off: UTF-8", "M\xC3\xBCller", Utf8Mode::Off, "M<C3><BC>ller"},
      {"switch off: byte-order mark",
       "\xEF\xBB\xBF"
       "A",
       Utf8Mode::Off, "<EF><BB><BF>A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.mode);
    EXPECT_EQ(rig.Scan(c.bytes + "\r"), c.typed);
  }
}

TEST(Utf8Barcode, ACharacterOfALayoutKeyIsTypedWithThatKey) {
  Rig rig(Utf8Mode::Auto);
  // de puts ü on the key where US has ';', and Ü on it with Shift.
  rig.keyboard.SetUnicodeLookup(U'\u00FC', 0xBA);
  rig.keyboard.SetUnicodeLookup(U'\u00DC', VKS_SHIFT | 0xBA);
  EXPECT_EQ(rig.Scan("\xC3\x9C\xC3\xBC\xC3\x9F\r"), ":;[U+00DF]");
}

TEST(Utf8Barcode, ACharacterTheOutputCannotMakeIsSkippedAlone) {
  Rig rig(Utf8Mode::Auto, /*canTypeOtherwise=*/false);
  EXPECT_EQ(rig.Scan("Gr\xC3\xBC\xC3\x9F"
                     "e\r"),
            "Gre");
}

TEST(Utf8Barcode, FramingDoesNotSplitOrLoseCharacters) {
  struct Case {
    const char* what;
    std::uint8_t barterm;
    std::uint8_t cutterm;
    std::string bytes;
    std::uint64_t gapUs;
    std::string typed;  // every barcode typed, one after another
  };
  const std::string longText = Times("\xE6\x9D\xB1", 2730) + "ab";  // 8,192 bytes
  const Case cases[] = {
      // A read time-out between the two halves of ü ends a frame, not the barcode.
      {"a character split across two frames", 13, 1,
       "Gr\xC3\xBC\xC3\x9F"
       "e\r",
       150'000, "Gr[U+00FC][U+00DF]e"},
      // The terminator 0xBC is the second byte of ü: the first barcode ends inside the
      // character and is no UTF-8, the rest is.
      {"terminator inside a sequence, cut", 0xBC, 1,
       "Gr\xC3\xBC\xC3\x9F"
       "e\xBC",
       1000, "Gr<C3>[U+00DF]e"},
      // Kept, it completes ü; the second barcode ends in a lone 0xBC and goes byte by byte.
      {"terminator inside a sequence, kept", 0xBC, 0,
       "Gr\xC3\xBC\xC3\x9F"
       "e\xBC",
       1000, "Gr[U+00FC]<C3><9F>e<BC>"},
      {"8,192 bytes of multi-byte characters", 13, 1, longText + "\r", 1000,
       Times("[U+6771]", 2730) + "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(Utf8Mode::Auto);
    rig.engine.Settings().barterm = c.barterm;
    rig.engine.Settings().cutterm = c.cutterm;
    EXPECT_EQ(rig.Scan(c.bytes, c.gapUs), c.typed);
  }
}

}  // namespace
}  // namespace tolvane
