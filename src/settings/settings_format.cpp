#include "settings/settings_format.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "keys/data_shaping.h"
#include "keys/key_name_table.h"

namespace tolvane {

namespace {

constexpr int kLineMax = 255;

void FillList(ComboBoxModel& list, int first, int last, const char* prefix) {
  for (int n = first; n <= last; ++n) list.AddString(prefix + std::to_string(n));
}

void FillKeyNames(ComboBoxModel& list) {
  if (list.GetCount() != 0) return;
  for (const auto& entry : KeyNameTable::Entries()) list.AddString(std::string(entry.name));
}

// strtoul as the C library reads a decimal: leading white space, an optional sign, digits up
// to the first non-digit; saturates at the largest value; a minus negates modulo 2^32.
std::uint32_t ReadUnsignedDecimal(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  std::uint64_t value = 0;
  bool overflow = false;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + static_cast<std::uint64_t>(*s - '0');
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

void SelectOrFallback(ComboBoxModel& list, std::string_view text, int fallback) {
  if (list.SelectString(0, text) == CB_ERR) list.SetCurSel(fallback);
}

// For a key name or a terminator, an empty value names nothing: the list's own answer for an
// empty text would be its first searched item ({BACKSPACE}, which eats the last character
// of every barcode; terminator 1, which never ends a barcode from a CR scanner).
void SelectNamedOrFallback(ComboBoxModel& list, const char* value, int fallback) {
  if (*value == '\0') {
    list.SetCurSel(fallback);
    return;
  }
  SelectOrFallback(list, value, fallback);
}

void SelectCount(ComboBoxModel& list, const char* value) {
  const std::uint32_t n = ReadUnsignedDecimal(value);
  list.SetCurSel(n >= 1 && n <= 20 ? static_cast<int>(n) - 1 : kDefaultTimesIndex);
}

void SetFlag(CheckBoxModel& box, const char* value) {
  box.SetCheck(value[0] == '1' ? BST_CHECKED : BST_UNCHECKED);
}

enum class Section {
  kCom,
  kTermi1,
  kTermi2,
  kTimes1,
  kTimes2,
  kBarterm,
  kCutterm,
  kFilterlf,
  kFeedback,
  kKeyDelay,
  kSuffixDelay,
  kControlKeys,
  kStripAim,
  kDuplicate,
  kReplace,
  kTemplate,
  kNone
};

Section FindSection(const char* line) {
  static constexpr struct {
    const char* header;
    Section section;
  } kHeaders[] = {
      {"[COM]", Section::kCom},
      {"[TERMI1]", Section::kTermi1},
      {"[TERMI2]", Section::kTermi2},
      {"[TIMES1]", Section::kTimes1},
      {"[TIMES2]", Section::kTimes2},
      {"[BARTERM]", Section::kBarterm},
      {"[CUTTERM]", Section::kCutterm},
      {"[FILTERLF]", Section::kFilterlf},
      {"[FEEDBACK]", Section::kFeedback},
      {"[KEYDELAY]", Section::kKeyDelay},
      {"[SUFFIXDELAY]", Section::kSuffixDelay},
      {"[CONTROLKEYS]", Section::kControlKeys},
      {"[STRIPAIM]", Section::kStripAim},
      {"[DUPLICATE]", Section::kDuplicate},
      {"[REPLACE]", Section::kReplace},
      {"[TEMPLATE]", Section::kTemplate},
  };
  for (const auto& h : kHeaders) {
    if (std::strcmp(line, h.header) == 0) return h.section;
  }
  return Section::kNone;
}

// Unlike the window's settings, a pause that cannot be read is said: the user wrote it by
// hand and would otherwise wonder why typing is not slower.
void ApplyPause(Section section, const char* value, const std::string& iniPath,
                PacingFromFile& pacing) {
  const bool key = section == Section::kKeyDelay;
  const std::uint32_t max = key ? kMaxKeyDelayMs : kMaxSuffixDelayMs;
  std::uint32_t& pause = key ? pacing.values.keyDelayMs : pacing.values.suffixDelayMs;
  if (const auto ms = ParseDelayMs(value, max)) {
    pause = *ms;
    return;
  }
  pause = 0;
  pacing.problems.push_back(iniPath + ": " + (key ? "[KEYDELAY]" : "[SUFFIXDELAY]") + " \"" +
                            value + "\" is not a whole number of milliseconds from 0 to " +
                            std::to_string(max) + "; no pause is made");
}

// Said as a pause is: a hand-written value that does nothing would leave the user guessing.
void ApplyControlKeys(const char* value, const std::string& iniPath, PacingFromFile& file) {
  if (const auto keys = ParseControlKeysValue(value)) {
    file.controlKeys = *keys;
    return;
  }
  file.controlKeys = ControlKeys::Guard;
  file.problems.push_back(iniPath + ": [CONTROLKEYS] \"" + value +
                          "\" is not 0 or 1; control bytes that would press shortcuts are "
                          "left out of barcodes");
}

bool IsShaping(Section section) {
  return section == Section::kStripAim || section == Section::kDuplicate ||
         section == Section::kReplace || section == Section::kTemplate;
}

// How a shaping value that cannot be read is said: what it is not, and what is in force
// instead, as the user will see it.
struct ShapingWords {
  const char* header;
  const char* isNot;
  const char* instead;
};

ShapingWords WordsOf(Section section) {
  switch (section) {
    case Section::kStripAim:
      return {"[STRIPAIM]", "is not 0 or 1", "AIM identifiers are typed"};
    case Section::kDuplicate:
      return {"[DUPLICATE]", "is not a whole number of milliseconds from 0 to 60000",
              "a barcode scanned twice is typed twice"};
    case Section::kReplace:
      return {"[REPLACE]",
              "is not a rule FIND => REPLACEMENT (bytes as \\xNN, keys as {TAB}, a \"{\" as "
              "\\x7B)",
              "the rule does nothing until it is mended"};
    default:
      return {"[TEMPLATE]", "is not a template with {DATA} (keys as {TAB}, a \"{\" as \\x7B)",
              "barcodes are typed as they are until it is mended"};
  }
}

// Said as a pause is. A rule or a template that cannot be read does nothing, but stays in the
// file as written, so that the user mends it rather than writes it again; one that is too long
// is never cut to a rule the user did not write.
void ApplyShaping(Section section, const std::string& value, const std::string& iniPath,
                  PacingFromFile& file) {
  Shaping& shaping = file.shaping;
  const bool tooLong = value.size() > kMaxShapingValue;
  bool ok = !tooLong;
  if (ok) {
    switch (section) {
      case Section::kStripAim:
        ok = value == "0" || value == "1";
        if (ok) shaping.stripAim = value[0] == '1';
        break;
      case Section::kDuplicate:
        if (const auto ms = ParseDelayMs(value, kMaxDuplicateMs)) {
          shaping.duplicateMs = *ms;
        } else {
          ok = false;
        }
        break;
      case Section::kReplace:
        ok = ParseReplaceRule(value).has_value();
        break;
      default:
        ok = ParseTemplate(value).has_value();
        break;
    }
  }
  if (section == Section::kReplace) shaping.replace.push_back(value);
  if (section == Section::kTemplate) shaping.templateText = value;
  if (ok) return;
  if (section == Section::kStripAim) shaping.stripAim = false;
  if (section == Section::kDuplicate) shaping.duplicateMs = 0;
  const ShapingWords words = WordsOf(section);
  if (tooLong) {
    file.problems.push_back(iniPath + ": " + words.header + " is longer than " +
                            std::to_string(kMaxShapingValue) + " characters; " + words.instead);
    return;
  }
  file.problems.push_back(iniPath + ": " + words.header + " \"" + value + "\" " + words.isNot +
                          "; " + words.instead);
}

void ApplyValue(Section section, const char* value, SettingsControls& c) {
  switch (section) {
    case Section::kCom:
      SelectOrFallback(c.port, std::string("COM") + value, kDefaultPortIndex);
      break;
    case Section::kTermi1:
      SelectNamedOrFallback(c.termi1, value, kDefaultTermi1Index);
      break;
    case Section::kTermi2:
      SelectNamedOrFallback(c.termi2, value, kDefaultTermi2Index);
      break;
    case Section::kTimes1:
      SelectCount(c.times1, value);
      break;
    case Section::kTimes2:
      SelectCount(c.times2, value);
      break;
    case Section::kBarterm:
      SelectNamedOrFallback(c.barterm, value, kDefaultBartermIndex);
      break;
    case Section::kCutterm:
      SetFlag(c.cutterm, value);
      break;
    case Section::kFilterlf:
      SetFlag(c.filterlf, value);
      break;
    case Section::kFeedback:
      SetFlag(c.feedback, value);
      break;
    case Section::kKeyDelay:
    case Section::kSuffixDelay:
    case Section::kControlKeys:
    case Section::kStripAim:
    case Section::kDuplicate:
    case Section::kReplace:
    case Section::kTemplate:
    case Section::kNone:
      break;
  }
}

int Checked(const CheckBoxModel& box) {
  return box.GetCheck() == BST_CHECKED ? 1 : 0;
}

}  // namespace

void FillSettingsControls(SettingsControls& c) {
  // Lists that already have their items (a dialog initialised twice) keep them.
  if (c.port.GetCount() == 0) {
    c.port.AddString("none");
    FillList(c.port, 1, 255, "COM");
  }
  c.port.SetCurSel(kDefaultPortIndex);
  FillKeyNames(c.termi1);
  c.termi1.SetCurSel(kDefaultTermi1Index);
  FillKeyNames(c.termi2);
  c.termi2.SetCurSel(kDefaultTermi2Index);
  if (c.times1.GetCount() == 0) FillList(c.times1, 1, 20, "");
  c.times1.SetCurSel(kDefaultTimesIndex);
  if (c.times2.GetCount() == 0) FillList(c.times2, 1, 20, "");
  c.times2.SetCurSel(kDefaultTimesIndex);
  if (c.barterm.GetCount() == 0) FillList(c.barterm, 0, 255, "");
  c.barterm.SetCurSel(kDefaultBartermIndex);
  c.cutterm.SetCheck(BST_CHECKED);
  c.filterlf.SetCheck(BST_CHECKED);
  c.feedback.SetCheck(BST_CHECKED);
}

std::string FormatSettingsText(const std::string& port, const std::string& termi1,
                               const std::string& termi2, const std::string& times1,
                               const std::string& times2, const std::string& barterm, int cutterm,
                               int filterlf, int feedback, const Pacing& pacing,
                               ControlKeys controlKeys, const Shaping& shaping) {
  std::string text;
  text.reserve(128);
  const auto add = [&text](const char* header, const std::string& value) {
    text += header;
    text += "\r\n";
    text += value;
    text += "\r\n";
  };
  add("[COM]", port);
  add("[TERMI1]", termi1);
  add("[TERMI2]", termi2);
  add("[TIMES1]", times1);
  add("[TIMES2]", times2);
  add("[BARTERM]", barterm);
  add("[CUTTERM]", std::to_string(cutterm));
  add("[FILTERLF]", std::to_string(filterlf));
  add("[FEEDBACK]", std::to_string(feedback));
  if (pacing.keyDelayMs != 0) add("[KEYDELAY]", std::to_string(pacing.keyDelayMs));
  if (pacing.suffixDelayMs != 0) add("[SUFFIXDELAY]", std::to_string(pacing.suffixDelayMs));
  if (controlKeys == ControlKeys::All) add("[CONTROLKEYS]", "1");
  if (shaping.stripAim) add("[STRIPAIM]", "1");
  if (shaping.duplicateMs != 0) add("[DUPLICATE]", std::to_string(shaping.duplicateMs));
  for (const std::string& rule : shaping.replace) add("[REPLACE]", rule);
  if (!shaping.templateText.empty()) add("[TEMPLATE]", shaping.templateText);
  return text;
}

LoadOutcome LoadSettings(CINIFile& file, const std::string& iniPath, SettingsControls& controls,
                         PacingFromFile* pacing) {
  if (!file.OpenExisting(iniPath)) return LoadOutcome::kNotOpened;
  std::unique_ptr<char[]> text = file.ReadAll();
  file.CloseFile();
  if (!text) return LoadOutcome::kUnreadable;
  char line[kLineMax + 1];
  std::memset(line, 0, sizeof line);
  while (file.ReadLine(text.get(), line, kLineMax)) {
    if (line[0] != '[') continue;
    const Section section = FindSection(line);
    if (section == Section::kNone) continue;
    std::memset(line, 0, sizeof line);
    if (!file.ReadLine(text.get(), line, kLineMax)) break;
    if (section == Section::kKeyDelay || section == Section::kSuffixDelay) {
      if (pacing) ApplyPause(section, line, iniPath, *pacing);
    } else if (section == Section::kControlKeys) {
      if (pacing) ApplyControlKeys(line, iniPath, *pacing);
    } else if (IsShaping(section)) {
      // A line the reader cut at its limit goes on: the rest of the value is read with it.
      std::string value = line;
      if (value.size() >= static_cast<std::size_t>(kLineMax)) {
        char rest[kLineMax + 1];
        do {
          std::memset(rest, 0, sizeof rest);
          if (!file.ReadLine(text.get(), rest, kLineMax)) break;
          value += rest;
        } while (std::strlen(rest) >= static_cast<std::size_t>(kLineMax));
      }
      if (pacing) ApplyShaping(section, value, iniPath, *pacing);
    } else {
      ApplyValue(section, line, controls);
    }
  }
  return LoadOutcome::kRead;
}

std::string ApplySettingsControls(const SettingsControls& c, ScannerSettings& s,
                                  const Pacing& filePacing, ControlKeys fileControlKeys,
                                  const Shaping& fileShaping) {
  const int port = c.port.GetCurSel();
  if (port >= 0) s.comName = "COM" + std::to_string(port);
  // comName always holds "COM" and a number.
  const std::string portNumber = s.comName.size() > 3 ? s.comName.substr(3) : "0";
  const std::string portText = portNumber == "0" ? "none" : portNumber;

  if (c.termi1.GetCurSel() >= 0) s.termi1 = c.termi1.GetLBText(c.termi1.GetCurSel());
  if (c.termi2.GetCurSel() >= 0) s.termi2 = c.termi2.GetLBText(c.termi2.GetCurSel());
  if (c.times1.GetCurSel() >= 0) s.times1 = c.times1.GetCurSel() + 1;
  if (c.times2.GetCurSel() >= 0) s.times2 = c.times2.GetCurSel() + 1;
  if (c.barterm.GetCurSel() >= 0) s.barterm = static_cast<std::uint8_t>(c.barterm.GetCurSel());
  s.cutterm = static_cast<std::uint8_t>(Checked(c.cutterm));
  s.filterlf = static_cast<std::uint8_t>(Checked(c.filterlf));
  s.feedback = static_cast<std::uint8_t>(Checked(c.feedback));

  // The items' texts are their numbers, so the values in force give the same texts.
  return FormatSettingsText(portText, s.termi1, s.termi2, std::to_string(s.times1),
                            std::to_string(s.times2), std::to_string(s.barterm), s.cutterm,
                            s.filterlf, s.feedback, filePacing, fileControlKeys, fileShaping);
}

int SaveSettingsText(CINIFile& file, const std::string& iniPath, const std::string& text) {
  if (!file.CreateAlways(iniPath)) return 0;
  // A failed write leaves the save open; the next CreateAlways abandons it.
  if (!file.WriteText(text.c_str())) return 0;
  return file.CloseFile();
}

}  // namespace tolvane
