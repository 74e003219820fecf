/*
 * Holds the main dialog's layout as a constant table and the arithmetic that turns its dialog
 * units into pixels. A host derives the base units from its font, then maps each rectangle with
 * MapDialogRect, which rounds through MulDiv.
 */
#include "app/dialog_template.h"

#include <cstdint>

#include "common/ids.h"
#include "common/version.h"

namespace tolvane {

namespace {

using K = ControlKind;

// Reordering entries changes the tab order. Positions count from the dialog's corner, not from the
// surrounding group box.
constexpr DialogTemplate kMainDialog{
    TOLVANE_CAPTION,
    {0, 0, 216, 186},
    "MS Sans Serif",
    8,
    {{
        {K::PushButton, IDC_HIDE, "IDC_HIDE", "Hide", {83, 147, 50, 32}},
        {K::GroupBox, IDC_STATIC, "IDC_STATIC", "COM Port", {7, 7, 66, 50}},
        {K::DropDownList, IDC_COM_PORT, "IDC_COM_PORT", "", {13, 19, 48, 160}},
        {K::GroupBox, IDC_STATIC, "IDC_STATIC", "Custom Terminator-1", {7, 58, 99, 83}},
        {K::DropDownList, IDC_TERMI1, "IDC_TERMI1", "", {13, 71, 68, 68}},
        {K::DropDownList, IDC_TIMES1, "IDC_TIMES1", "", {14, 116, 47, 30}},
        {K::StaticText, IDC_STATIC, "IDC_STATIC", "Repeated for", {15, 99, 42, 8}},
        {K::StaticText, IDC_STATIC, "IDC_STATIC", "times", {67, 117, 17, 8}},
        {K::GroupBox, IDC_STATIC, "IDC_STATIC", "Custom Terminator-2", {109, 58, 99, 83}},
        {K::DropDownList, IDC_TERMI2, "IDC_TERMI2", "", {115, 72, 68, 68}},
        {K::DropDownList, IDC_TIMES2, "IDC_TIMES2", "", {116, 117, 47, 30}},
        {K::StaticText, IDC_STATIC, "IDC_STATIC", "Repeated for", {117, 99, 42, 8}},
        {K::StaticText, IDC_STATIC, "IDC_STATIC", "times", {169, 117, 17, 8}},
        {K::GroupBox, IDC_STATIC, "IDC_STATIC", "Barcode String Terminator", {79, 7, 129, 50}},
        {K::DropDownList, IDC_BARTERM, "IDC_BARTERM", "", {85, 32, 49, 30}},
        {K::CheckBox, IDC_CUTTERM, "IDC_CUTTERM", "Cut Terminator", {145, 31, 62, 10}},
        {K::CheckBox, IDC_FILTERLF, "IDC_FILTERLF", "Filter LF char", {145, 43, 57, 10}},
        {K::StaticText, IDC_STATIC, "IDC_STATIC", "ASCII Dec.", {86, 20, 36, 8}},
        {K::CheckBox, IDC_FEEDBACK, "IDC_FEEDBACK", "Feedback", {145, 19, 62, 10}},
    }},
};

}  // namespace

const DialogTemplate& MainDialogTemplate() {
  return kMainDialog;
}

int MulDiv(int a, int b, int c) {
  // Avoids a division by zero; -1 is also a possible ordinary result.
  if (c == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t num = product < 0 ? -product : product;
  const std::int64_t den = c < 0 ? -static_cast<std::int64_t>(c) : c;
  // Adding half the divisor to the magnitude rounds halves away from zero: -5 * 1 / 2 gives (5 +
  // 1) / 2 = 3, then -3.
  const std::int64_t q = (num + den / 2) / den;
  return static_cast<int>(negative ? -q : q);
}

int DialogBaseUnitX(int widthOf52Letters) {
  // Dividing by 26 gives twice the average letter width; adding 1 before halving rounds up: 338
  // gives 13, then 7.
  return (widthOf52Letters / 26 + 1) / 2;
}

DialogRect MapDialogRect(DialogRect units, int baseX, int baseY) {
  // Each field is rounded on its own. With base units 6 and 13, {83, 147, 50, 32} becomes {125,
  // 239, 75, 52}.
  return DialogRect{MulDiv(units.x, baseX, 4), MulDiv(units.y, baseY, 8),
                    MulDiv(units.cx, baseX, 4), MulDiv(units.cy, baseY, 8)};
}

}  // namespace tolvane
