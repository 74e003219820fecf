// The main dialog's layout in dialog units: caption, font and the 19 controls in template
// order, which is also the tab order. Every host builds its window from this one table.
#pragma once

#include <array>
#include <string_view>

namespace tolvane {

enum class ControlKind { PushButton, GroupBox, DropDownList, StaticText, CheckBox };

struct DialogRect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  bool operator==(const DialogRect&) const = default;
};

struct TemplateControl {
  ControlKind kind;
  int id;                 // -1: no id
  std::string_view name;  // the id's symbolic name, "IDC_STATIC" when it has none
  std::string_view text;
  DialogRect rect;  // a list's height includes its dropped-down list
};

inline constexpr std::size_t kMainDialogControlCount = 19;

struct DialogTemplate {
  std::string_view caption;
  DialogRect rect;
  std::string_view fontName;
  int pointSize;
  std::array<TemplateControl, kMainDialogControlCount> controls;
};

const DialogTemplate& MainDialogTemplate();

// Windows' MulDiv: a * b / c rounded half away from zero, in 64-bit arithmetic.
int MulDiv(int a, int b, int c);

// The horizontal dialog base unit of a font from the width of the 52 letters A-Z a-z, as
// Windows derives it; the vertical one is the font's height.
int DialogBaseUnitX(int widthOf52Letters);

// Dialog units to pixels: x and widths scale by baseX / 4, y and heights by baseY / 8.
DialogRect MapDialogRect(DialogRect units, int baseX, int baseY);

}  // namespace tolvane
