// Helper of the GUI end-to-end test.
//   gui_e2e_helper target        a window with a line edit that prints "RECV <text>" for
//                                every line typed into it (Return ends a line)
//   gui_e2e_helper point <id>    where to click control <id> of the Tolvane window, in window
//                                coordinates, laid out the way the Qt host lays it out
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/dialog_template.h"

namespace {

int Target() {
  QWidget window;
  window.setWindowTitle(QStringLiteral("tolvane-e2e-target"));
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  layout->addWidget(edit);
  window.resize(400, 60);
  QObject::connect(edit, &QLineEdit::returnPressed, edit, [edit] {
    std::printf("RECV %s\n", edit->text().toUtf8().constData());
    std::fflush(stdout);
    edit->clear();
  });
  window.show();
  edit->setFocus();
  std::printf("READY\n");
  std::fflush(stdout);
  return QApplication::exec();
}

int Point(int id) {
  const tolvane::DialogTemplate& tmpl = tolvane::MainDialogTemplate();
  QFont font(
      QString::fromLatin1(tmpl.fontName.data(), static_cast<qsizetype>(tmpl.fontName.size())));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(tmpl.pointSize);
  const QFontMetrics metrics(font);
  const int baseX = tolvane::DialogBaseUnitX(metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
  const int baseY = metrics.height();
  for (const tolvane::TemplateControl& c : tmpl.controls) {
    if (c.id != id) continue;
    const tolvane::DialogRect px = tolvane::MapDialogRect(c.rect, baseX, baseY);
    // A check box takes clicks on its box at the left; anything else in its middle.
    const bool box = c.kind == tolvane::ControlKind::CheckBox;
    std::printf("%d %d\n", px.x + (box ? 6 : px.cx / 2), px.y + (box ? 5 * baseY / 8 : px.cy / 2));
    return 0;
  }
  std::fprintf(stderr, "no control %d\n", id);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "target") == 0) return Target();
  if (argc >= 3 && std::strcmp(argv[1], "point") == 0) return Point(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: gui_e2e_helper target | point <id>\n");
  return 2;
}
