// The Windows resource script against the portable dialog template: the dialog manager
// builds the real window from res/tolvane.rc, every other host from dialog_template.cpp, so
// the two must describe the same dialog, and res/tolvane_res.h must give the ids of ids.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialog_template.h"
#include "common/ids.h"
#include "common/version.h"

namespace tolvane {
namespace {

// Reads the script and its header as plain text from the source tree and compares them with the
// structures compiled into the program. A small line parser turns the main dialog into raw
// strings, and the test turns these into numbers and style bits and sets them beside the template,
// control by control. Anything the parser does not know is reported as a test failure instead of
// being skipped in silence. The ids are compared separately, so the dialog itself is matched by
// symbol name.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  // A file that cannot be opened leaves the text empty. The dialog then has an empty header, which
  // the check for four fields catches.
  text << in.rdbuf();
  return text.str();
}

std::string Trim(const std::string& s) {
  // The carriage return is in the set because getline leaves it on lines that end in CRLF.
  const auto b = s.find_first_not_of(" \t\r");
  const auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Splits at commas outside double quotes; quoted fields keep their quotes.
std::vector<std::string> Fields(const std::string& line) {
  // For example "Hide, now", IDC_X, 5 gives three fields, the first still in its quotes with the
  // comma inside.
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (char ch : line) {
    // A doubled quote inside a text flips the state twice, so the field stays quoted.
    if (ch == '"') quoted = !quoted;
    if (ch == ',' && !quoted) {
      fields.push_back(Trim(field));
      field.clear();
    } else {
      field += ch;
    }
  }
  // The last field has no comma after it. An empty line therefore gives one empty field, not none.
  fields.push_back(Trim(field));
  return fields;
}

std::string Unquote(const std::string& s) {
  // The length check keeps a lone quote from being taken for both the opening and the closing one.
  return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
}

// The style names the script uses, with Windows' values.
std::uint32_t StyleBits(const std::string& expression) {
  static const std::map<std::string, std::uint32_t> kBits{
      {"WS_POPUP", 0x80000000},   {"WS_VISIBLE", 0x10000000},
      {"WS_CAPTION", 0x00C00000}, {"WS_SYSMENU", 0x00080000},
      {"WS_VSCROLL", 0x00200000}, {"WS_TABSTOP", 0x00010000},
      {"WS_GROUP", 0x00020000},   {"DS_SETFONT", 0x40},
      {"DS_MODALFRAME", 0x80},    {"BS_PUSHBUTTON", 0x0},
      {"BS_GROUPBOX", 0x7},       {"BS_AUTOCHECKBOX", 0x3},
      {"CBS_DROPDOWN", 0x2},      {"SS_LEFT", 0x0}};
  std::uint32_t bits = 0;
  std::stringstream in(expression);
  std::string name;
  while (std::getline(in, name, '|')) {
    const auto it = kBits.find(Trim(name));
    if (it == kBits.end()) {
      // Fails the test but reads on, so one run names all the unknown styles of the expression.
      ADD_FAILURE() << "unknown style " << name;
      continue;
    }
    // Names worth 0, such as BS_PUSHBUTTON and SS_LEFT, have to be known but leave no trace in the
    // result.
    bits |= it->second;
  }
  return bits;
}

// The id is kept as the symbol written in the script; its number is checked through the header.
struct RcControl {
  std::string text, idName, windowClass, styles;
  DialogRect rect;
};

struct RcDialog {
  std::string header, style, exStyle, caption, font;
  std::vector<RcControl> controls;
};

// Understands one statement per line, and controls only in the general CONTROL form. A shorthand
// such as PUSHBUTTON would be passed over and show up as a wrong number of controls.
RcDialog ParseMainDialog(const std::string& script) {
  RcDialog dialog;
  std::stringstream in(script);
  std::string line;
  bool inDialog = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    // rfind with position 0 looks only at the start of the line, so it is a prefix test.
    if (line.rfind("IDD_MAIN_DIALOG DIALOGEX", 0) == 0) {
      inDialog = true;
      dialog.header = line.substr(std::string("IDD_MAIN_DIALOG DIALOGEX").size());
    } else if (!inDialog) {
      continue;
    } else if (line == "END") {
      // Stops at the dialog's own END, so later resources in the script are not mixed in.
      break;
    } else if (line.rfind("STYLE ", 0) == 0) {
      // The 6 is the length of the keyword with its space; the other branches cut their keywords
      // the same way.
      dialog.style = line.substr(6);
    } else if (line.rfind("EXSTYLE ", 0) == 0) {
      dialog.exStyle = line.substr(8);
    } else if (line.rfind("CAPTION ", 0) == 0) {
      dialog.caption = line.substr(8);
    } else if (line.rfind("FONT ", 0) == 0) {
      dialog.font = line.substr(5);
    } else if (line.rfind("CONTROL ", 0) == 0) {
      const auto f = Fields(line.substr(8));
      // Text, id, class, style and four numbers. A ninth field, such as an extended style, is
      // reported and the control left out.
      if (f.size() != 8) {
        ADD_FAILURE() << "CONTROL with " << f.size() << " fields: " << line;
        continue;
      }
      dialog.controls.push_back(RcControl{
          Unquote(f[0]), f[1], Unquote(f[2]), f[3],
          DialogRect{std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])}});
    }
  }
  return dialog;
}

// What each kind of control is in the script: its window class and exact style.
struct KindForm {
  const char* windowClass;
  std::uint32_t style;
};

KindForm FormOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
      return {"Button", 0x00010000};  // BS_PUSHBUTTON | WS_TABSTOP: not the default button
    case ControlKind::GroupBox:
      return {"Button", 0x7};
    case ControlKind::DropDownList:
      // Together 0x00210002: the drop-down with an edit field, a scroll bar and a tab stop. A sort
      // bit would change the order of the items and with it the meaning of their indices.
      return {"ComboBox", 0x2 | 0x00200000 | 0x00010000};  // unsorted, editable field
    case ControlKind::StaticText:
      return {"Static", 0x00020000};
    case ControlKind::CheckBox:
      return {"Button", 0x3 | 0x00010000};
  }
  // Reached only by a value outside the enumeration; the empty class name then matches no control.
  return {"", 0};
}

TEST(ResourceScript, MainDialogIsTheTemplate) {
  const RcDialog rc = ParseMainDialog(ReadSource("res/tolvane.rc"));
  const DialogTemplate& t = MainDialogTemplate();
  const auto header = Fields(rc.header);
  ASSERT_EQ(header.size(), 4u) << rc.header;
  EXPECT_EQ((DialogRect{std::stoi(header[0]), std::stoi(header[1]), std::stoi(header[2]),
                        std::stoi(header[3])}),
            t.rect);
  // Popup, visible, caption and system menu make 0x90c80000; the font and modal frame bits add
  // 0xc0.
  EXPECT_EQ(StyleBits(rc.style), 0x90c800c0u);
  EXPECT_EQ(rc.exStyle, "WS_EX_APPWINDOW");
  // The script takes the caption from the version header, as the template does.
  EXPECT_EQ(rc.caption, "TOLVANE_CAPTION");
  EXPECT_EQ(t.caption, TOLVANE_CAPTION);
  EXPECT_EQ(t.caption, "Tolvane v" + std::to_string(TOLVANE_VERSION_MAJOR) + "." +
                           std::to_string(TOLVANE_VERSION_MINOR));
  const auto font = Fields(rc.font);
  // Size, face, weight, italic and character set; the last is counted but not compared.
  ASSERT_EQ(font.size(), 5u) << rc.font;
  EXPECT_EQ(std::stoi(font[0]), t.pointSize);
  EXPECT_EQ(Unquote(font[1]), t.fontName);
  EXPECT_EQ(font[2], "0");  // weight
  EXPECT_EQ(font[3], "0");  // not italic

  ASSERT_EQ(rc.controls.size(), t.controls.size());
  // Compared by position, because the order in the script is also the tab order of the real
  // window.
  for (std::size_t i = 0; i < t.controls.size(); ++i) {
    const TemplateControl& want = t.controls[i];
    const RcControl& got = rc.controls[i];
    SCOPED_TRACE("control " + std::to_string(i + 1) + " " + std::string(want.name));
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.idName, want.name);
    EXPECT_EQ(got.rect, want.rect);
    const KindForm form = FormOf(want.kind);
    EXPECT_EQ(got.windowClass, form.windowClass);
    EXPECT_EQ(StyleBits(got.styles), form.style) << got.styles;
  }
}

TEST(ResourceScript, IdsMatchTheProgramsIds) {
  std::map<std::string, int> defined;
  std::stringstream in(ReadSource("res/tolvane_res.h"));
  std::string line;
  while (std::getline(in, line)) {
    // Reading the value as an int takes decimal numbers only: an id written as 0x65 would be read
    // as 0.
    std::istringstream words(line);
    std::string directive, name;
    int value = 0;
    // The include guard defines no value and is left out.
    if (words >> directive >> name >> value && directive == "#define") defined[name] = value;
  }
  const std::map<std::string, int> want{{"IDD_MAIN_DIALOG", IDD_MAIN_DIALOG},
                                        {"IDR_MAINFRAME", IDR_MAINFRAME},
                                        {"IDC_HIDE", IDC_HIDE},
                                        {"IDC_COM_PORT", IDC_COM_PORT},
                                        {"IDC_TERMI1", IDC_TERMI1},
                                        {"IDC_TIMES1", IDC_TIMES1},
                                        {"IDC_TERMI2", IDC_TERMI2},
                                        {"IDC_TIMES2", IDC_TIMES2},
                                        {"IDC_BARTERM", IDC_BARTERM},
                                        {"IDC_CUTTERM", IDC_CUTTERM},
                                        {"IDC_FILTERLF", IDC_FILTERLF},
                                        {"IDC_FEEDBACK", IDC_FEEDBACK},
                                        {"IDC_STATIC", IDC_STATIC}};
  // Whole maps are compared, so an id added to the header alone fails just like a missing or
  // changed one.
  EXPECT_EQ(defined, want);
}

}  // namespace
}  // namespace tolvane
