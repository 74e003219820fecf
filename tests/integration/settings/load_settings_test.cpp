// What a settings file's text does to the controls, through real files.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "file_fixture.h"
#include "settings/settings_format.h"

namespace tolvane {
namespace {

using testing::Controls;
using testing::MessageLog;
using testing::TempDir;

// The default state with some controls changed, e.g. With({"port=COM5", "fb=0"}).
std::string With(std::initializer_list<std::string> changes) {
  // The base state is read from freshly filled controls rather than written out here, so the
  // expected states keep matching whatever defaults FillSettingsControls sets.
  std::string state = Controls().Describe();
  for (const std::string& change : changes) {
    // The key keeps its '=', so "port=COM5" gives "port=" and only a field name can match, not the
    // same letters inside a value.
    const std::string key = change.substr(0, change.find('=') + 1);
    const auto start = state.find(key);
    // Fields in Describe() are separated by single spaces, so a value ends at the next space. This
    // works only while the replaced value contains no space itself.
    const auto end = state.find(' ', start);
    // The last field, fb, has no space after it, so its end is npos and the replacement runs to
    // the end of the line. A key that Describe() doesn't print leaves start at npos, and replace
    // then throws std::out_of_range.
    state.replace(start, end == std::string::npos ? std::string::npos : end - start, change);
  }
  return state;
}

// Runs one load in its own folder with its own controls, so no case sees what an earlier one
// selected. The result is the whole control state as one line, ready to compare with With().
std::string LoadText(const std::string& text) {
  TempDir dir;
  const std::string path = dir.File("tolvane.ini");
  testing::WriteFile(path, text);
  PosixFileApi files;
  MessageLog messages;
  CINIFile ini(files, messages);
  Controls controls;
  LoadSettings(ini, path, controls.view);
  // These two checks hold for every text passed in, bad values included: a rejected value falls
  // back without a message box, and the load leaves no file handle open. They don't stop the
  // function, so the state is still returned and compared.
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(ini.m_hFile, INVALID_FILE_HANDLE);
  return controls.Describe();
}

// Each row gives only the sections it is about, and the others are expected at their defaults.
// With({}) therefore means that the value was refused, fell back, or equals the default; the state
// alone can't tell these apart.
TEST(LoadSettingsTest, FileTextsAndTheStateTheyGive) {
  const struct {
    const char* name;
    // A std::string because one row has a NUL in the middle: 10 bytes, the NUL and 10 more make
    // the 21 passed as its length. A plain C string would end at the first 10, and the second
    // [COM] would never reach the file.
    std::string text;
    // The full state, so a row also fails when a control it doesn't mention changes. In "header
    // taken as value" the second [COM] consumes the [TERMI1] line as its value; port falls back,
    // and the {TAB} left without a header must not reach termi1. In the wrapping row, -4294967294
    // + 4294967296 = 2, hence times1=2.
    std::string state;
  } cases[] = {
      // Port: "COM" + value selected by text.
      {"port none", "[COM]\r\nnone\r\n", With({})},
      {"port 5", "[COM]\r\n5\r\n", With({"port=COM5"})},
      {"port 15 before 150", "[COM]\r\n15\r\n", With({"port=COM15"})},
      {"port 150", "[COM]\r\n150\r\n", With({"port=COM150"})},
      {"port 255", "[COM]\r\n255\r\n", With({"port=COM255"})},
      {"empty port gives COM1", "[COM]\r\n\r\n", With({"port=COM1"})},
      {"port trailing space", "[COM]\r\n5 \r\n", With({})},
      {"port leading space", "[COM]\r\n 5\r\n", With({})},
      {"port 256", "[COM]\r\n256\r\n", With({})},
      {"port with COM prefix", "[COM]\r\nCOM5\r\n", With({})},
      {"port 0", "[COM]\r\n0\r\n", With({})},
      // Suffix keys: by text, case ignored, whole names select their own item.
      {"F1 not F10", "[TERMI1]\r\n{F1}\r\n", With({"termi1={F1}"})},
      {"lower case F10", "[TERMI2]\r\n{f10}\r\n", With({"termi2={F10}"})},
      {"lower case tab", "[TERMI1]\r\n{tab}\r\n", With({"termi1={TAB}"})},
      {"NONE found last", "[TERMI1]\r\n{NONE}\r\n", With({"termi1={NONE}"})},
      {"shortened name", "[TERMI2]\r\n{N\r\n", With({"termi2={NUMLOCK}"})},
      {"unknown key, first list", "[TERMI1]\r\n{FOO}\r\n", With({})},
      {"unknown key, second list", "[TERMI1]\r\n{TAB}\r\n[TERMI2]\r\n{FOO}\r\n",
       With({"termi1={TAB}"})},
      // Repeat counts: numbers.
      {"count 07", "[TIMES1]\r\n07\r\n", With({"times1=7"})},
      {"count 20", "[TIMES2]\r\n20\r\n", With({"times2=20"})},
      {"count 21", "[TIMES1]\r\n21\r\n", With({})},
      {"count 0", "[TIMES1]\r\n0\r\n", With({})},
      {"count negative", "[TIMES1]\r\n-3\r\n", With({})},
      {"count wraps modulo 2^32", "[TIMES1]\r\n-4294967294\r\n", With({"times1=2"})},
      {"count overflows", "[TIMES1]\r\n99999999999999999999\r\n", With({})},
      {"count not a number", "[TIMES2]\r\nx\r\n", With({})},
      {"count then letters", "[TIMES1]\r\n3abc\r\n", With({"times1=3"})},
      {"count spaces and sign", "[TIMES2]\r\n \t+4\r\n", With({"times2=4"})},
      // Terminator: text.
      {"terminator 10", "[BARTERM]\r\n10\r\n", With({"barterm=10"})},
      {"terminator 1 before 10", "[BARTERM]\r\n1\r\n", With({"barterm=1"})},
      {"terminator 0 found last", "[BARTERM]\r\n0\r\n", With({"barterm=0"})},
      {"terminator 010", "[BARTERM]\r\n010\r\n", With({})},
      {"terminator 256", "[BARTERM]\r\n256\r\n", With({})},
      {"terminator signed", "[BARTERM]\r\n+5\r\n", With({})},
      // An empty key or terminator selects the list's fallback, not its first searched item
      // ({BACKSPACE}, terminator 1), even after an earlier value.
      {"empty terminator", "[BARTERM]\r\n10\r\n[BARTERM]\r\n\r\n", With({})},
      {"empty first key", "[TERMI1]\r\n{TAB}\r\n[TERMI1]\r\n\r\n", With({})},
      {"empty second key", "[TERMI2]\r\n{TAB}\r\n[TERMI2]\r\n\r\n", With({})},
      // Flags: the first character.
      {"flag 10", "[CUTTERM]\r\n10\r\n", With({})},
      {"flag 0", "[CUTTERM]\r\n0\r\n", With({"cut=0"})},
      {"flag empty", "[FILTERLF]\r\n\r\n", With({"lf=0"})},
      {"flag x", "[FEEDBACK]\r\nx\r\n", With({"fb=0"})},
      // Structure.
      {"duplicate section: later wins", "[COM]\r\n7\r\n[COM]\r\n9\r\n", With({"port=COM9"})},
      {"later bad value falls back", "[COM]\r\n7\r\n[COM]\r\nbad\r\n", With({})},
      {"header taken as value", "[COM]\r\n5\r\n[COM]\r\n[TERMI1]\r\n{TAB}\r\n", With({})},
      {"header with trailing space", "[COM] \r\n5\r\n", With({})},
      {"header in lower case", "[com]\r\n5\r\n", With({})},
      {"line after ignored header is read when it is a header", "[TIMES1] \r\n[TIMES2]\r\n4\r\n",
       With({"times2=4"})},
      {"junk between sections", "hello\r\n[X]\r\n[TIMES1]\r\n5\r\n;c\r\n", With({"times1=5"})},
      {"CR inside a value hides the rest", "[COM]\r\n5\r9\r\n", With({"port=COM5"})},
      {"LF-only breaks", "[COM]\n12\n[CUTTERM]\n0\n", With({"port=COM12", "cut=0"})},
      // Cut files.
      {"ends with a header", "[CUTTERM]\r\n0\r\n[FEEDBACK]\r\n", With({"cut=0"})},
      {"last value without line break", "[COM]\r\n5\r\n[TERMI1]\r\n{TAB}", With({"port=COM5"})},
      {"cut inside a header", "[TIMES2]\r\n3\r\n[FEED", With({"times2=3"})},
      {"empty file", "", With({})},
      {"NUL ends the text", std::string("[COM]\r\n5\r\n\0[COM]\r\n6\r\n", 21), With({"port=COM5"})},
      {"every section", testing::kDefaultText, With({})},
  };
  for (const auto& c : cases) {
    // Names the row in every failure below, including those raised inside LoadText.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadText(c.text), c.state);
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Bluetooth ports carry their device's name in the list; the file still stores the number,
// and a number is found by the item that begins with it, so COM25 never becomes COM250.
TEST(LoadSettingsTest, NamedBluetoothPortsKeepTheirNumbers) {
  const struct {
    const char* value;
    // Position in the port list, which here equals the port number, with "none" at 0. Comparing
    // positions keeps the check independent of the device names put into the items.
    int index;
  } cases[] = {{"25", 25}, {"250", 250}, {"2", 2}, {"none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    const std::string path = dir.File("tolvane.ini");
    testing::WriteFile(path, std::string("[COM]\r\n") + c.value + "\r\n");
    PosixFileApi files;
    MessageLog messages;
    CINIFile ini(files, messages);
    Controls controls;
    // Both items are renamed before the load because it searches the list's texts. "2" and "25"
    // are also beginnings of 250, so each must stop at its own item. The name holds further
    // digits, such as the 7, that must not end up in the saved number.
    controls.port.SetItemText(250, "COM250 Scan Gun 7 (00:AA:BB:CC:DD:EE) connected");
    controls.port.SetItemText(25, "COM25 Lager (00:11:22:33:44:55)");
    LoadSettings(ini, path, controls.view);
    EXPECT_EQ(controls.port.GetCurSel(), c.index);
    // Saving is checked from the same controls: the text built from them must give back the value
    // that was loaded.
    ScannerSettings s;
    const std::string text = ApplySettingsControls(controls.view, s);
    // [COM] is the first section of the text, so cutting at [TERMI1] leaves just the port. For 25
    // that is "[COM]\r\n25\r\n", without the device name or address.
    EXPECT_EQ(text.substr(0, text.find("[TERMI1]")), std::string("[COM]\r\n") + c.value + "\r\n");
  }
}

}  // namespace
}  // namespace tolvane
