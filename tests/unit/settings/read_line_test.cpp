/*
 * Pins down how ReadLine cuts a text held in memory into lines, with m_nReadPos carrying the
 * position from call to call. A helper resets that position, collects lines until a call returns
 * 0, then calls once more to show that the end is stable. The table covers line endings, splitting
 * at the maximum length and embedded NULs; a separate test checks the bounds of the text and the
 * buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/memory_file_api.h"

namespace tolvane {
namespace {

// CINIFile needs a message sink to be constructed; the tests here never inspect what it collects.
struct NoMessages : MessageBoxApi {
  std::vector<std::string> shown;
  void AfxMessageBox(const std::string& text) override { shown.push_back(text); }
};

// Every line ReadLine hands out (as the text up to the first NUL), until it reports the end.
std::vector<std::string> Lines(const std::string& text, int max) {
  MemoryFileApi files;
  NoMessages messages;
  CINIFile ini(files, messages);
  // One element more than max stays zero, so a line that fills all max characters still ends in a
  // NUL.
  std::vector<char> buffer(static_cast<std::size_t>(max) + 1, '\0');
  std::vector<std::string> lines;
  ini.m_nReadPos = 0;
  while (ini.ReadLine(text.c_str(), buffer.data(), max)) {
    lines.emplace_back(buffer.data());
    // Clearing keeps the tail of a longer line from showing up behind a shorter one.
    std::memset(buffer.data(), 0, buffer.size());
    if (lines.size() > text.size() + 1) break;  // a reader that never ends
  }
  // The end is for good, and the position stays on the terminating NUL.
  EXPECT_EQ(ini.ReadLine(text.c_str(), buffer.data(), max), 0);
  // strlen, not size(), gives the expected end: for "a\nb\n\0c\n" the position stops at 4 although
  // the string holds 7 bytes.
  EXPECT_EQ(ini.m_nReadPos, static_cast<std::int32_t>(std::strlen(text.c_str())));
  return lines;
}

TEST(ReadLineTest, Rules) {
  // These lengths sit around the maximum of 255. 254 characters plus CR already make 255, so the
  // line is handed out there and the LF left over yields an empty one. 300 splits into 255 and 45,
  // and the LF after the 45 ends that piece without an extra line.
  const std::string s254(254, 'a');
  const std::string s255(255, 'b');
  const std::string s300(300, 'c');
  const struct {
    const char* name;
    std::string text;
    int max;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty text", "", 255, {}},
      {"CR LF lines", "[COM]\r\nnone\r\n", 255, {"[COM]", "none"}},
      {"LF lines", "[COM]\nnone\n", 255, {"[COM]", "none"}},
      {"last line without LF is never returned", "[COM]\r\nnone", 255, {"[COM]"}},
      {"header then LF only", "[FEEDBACK]\n", 255, {"[FEEDBACK]"}},
      {"lone CR does not end a line and hides the rest", "ab\rcd\nx\n", 255, {"ab", "x"}},
      {"CR only text has no line", "a\rb\r", 255, {}},
      {"empty lines", "\n\r\n\n", 255, {"", "", ""}},
      {"254 + CR LF gives the line, then an empty one", s254 + "\r\n", 255, {s254, ""}},
      {"255 + LF gives the line, then an empty one", s255 + "\n", 255, {s255, ""}},
      {"300 + LF is split at 255", s300 + "\n", 255, {std::string(255, 'c'), std::string(45, 'c')}},
      {"small max splits every line", "abcdef\n", 2, {"ab", "cd", "ef", ""}},
      {"NUL inside ends the text", std::string("a\nb\n\0c\n", 7), 255, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.text, c.max), c.lines);
  }
}

// No LF comes before the NUL at index 2, so there is no line, yet the position moves to 2. Reading
// on would find the LF at index 3 and wrongly report one.
TEST(ReadLineTest, NeverWritesPastMaxNorReadsPastEnd) {
  // A text whose NUL is followed by bytes that must never be looked at.
  const char text[] = {'x', 'y', '\0', '\n', 'z', '\n'};
  MemoryFileApi files;
  NoMessages messages;
  CINIFile ini(files, messages);
  char line[4] = {'#', '#', '#', '\0'};
  EXPECT_EQ(ini.ReadLine(text, line, 3), 0);
  EXPECT_EQ(ini.m_nReadPos, 2);
  EXPECT_EQ(ini.ReadLine(text, line, 3), 0);
  EXPECT_EQ(ini.m_nReadPos, 2);
  EXPECT_EQ(line[3], '\0');
}

}  // namespace
}  // namespace tolvane
