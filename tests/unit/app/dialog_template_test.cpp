// The dialog template and how dialog units become pixels.
#include "app/dialog_template.h"

#include <gtest/gtest.h>

#include <set>

#include "common/ids.h"

namespace tolvane {
namespace {

TEST(DialogTemplate, CaptionSizeAndControlsWithTheirIds) {
  const DialogTemplate& t = MainDialogTemplate();
  EXPECT_EQ(t.caption, "Tolvane v1.0");
  EXPECT_EQ(t.rect, (DialogRect{0, 0, 216, 186}));
  std::set<int> ids;
  int withoutId = 0;
  for (const TemplateControl& c : t.controls) {
    SCOPED_TRACE(std::string(c.name));
    if (c.id == IDC_STATIC) {
      ++withoutId;
      EXPECT_EQ(c.name, "IDC_STATIC");
      EXPECT_TRUE(c.kind == ControlKind::GroupBox || c.kind == ControlKind::StaticText);
    } else {
      EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id";
    }
    // Every control lies inside the dialog.
    EXPECT_GE(c.rect.x, 0);
    EXPECT_LE(c.rect.x + c.rect.cx, t.rect.cx);
    EXPECT_LE(c.rect.y + std::min(c.rect.cy, 14), t.rect.cy);
  }
  EXPECT_EQ(ids, (std::set<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009}));
  EXPECT_EQ(withoutId, 9);
  // Tab order: the button first, then the lists and boxes in template order.
  std::vector<int> tabOrder;
  for (const TemplateControl& c : t.controls)
    if (c.id != IDC_STATIC) tabOrder.push_back(c.id);
  EXPECT_EQ(tabOrder,
            (std::vector<int>{IDC_HIDE, IDC_COM_PORT, IDC_TERMI1, IDC_TIMES1, IDC_TERMI2,
                              IDC_TIMES2, IDC_BARTERM, IDC_CUTTERM, IDC_FILTERLF, IDC_FEEDBACK}));
}

TEST(DialogTemplate, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    int a, b, c, want;
  };
  for (const Case& k : {Case{7, 6, 4, 11}, Case{-7, 6, 4, -11}, Case{5, 6, 4, 8}, Case{1, 13, 8, 2},
                        Case{3, 13, 8, 5}, Case{186, 13, 8, 302}, Case{0, 6, 4, 0},
                        Case{7, -6, 4, -11}, Case{5, 5, 0, -1}}) {
    SCOPED_TRACE(std::to_string(k.a) + "*" + std::to_string(k.b) + "/" + std::to_string(k.c));
    EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.want);
  }
  // No overflow in the product.
  EXPECT_EQ(MulDiv(1 << 30, 4, 8), 1 << 29);
}

TEST(DialogTemplate, DialogUnitsMapThroughTheFontsBaseUnits) {
  // The classic 8-point dialog font: 52 letters 312 pixels wide, 13 pixels high.
  const int baseX = DialogBaseUnitX(312);
  EXPECT_EQ(baseX, 6);
  EXPECT_EQ(DialogBaseUnitX(325), 6);  // (12 + 1) / 2
  EXPECT_EQ(DialogBaseUnitX(338), 7);  // (13 + 1) / 2
  EXPECT_EQ(MapDialogRect({0, 0, 216, 186}, baseX, 13), (DialogRect{0, 0, 324, 302}));
  // The "Hide" button.
  EXPECT_EQ(MapDialogRect({83, 147, 50, 32}, baseX, 13), (DialogRect{125, 239, 75, 52}));
  // A wider font scales x and widths only.
  EXPECT_EQ(MapDialogRect({7, 7, 66, 50}, 8, 13), (DialogRect{14, 11, 132, 81}));
}

}  // namespace
}  // namespace tolvane
