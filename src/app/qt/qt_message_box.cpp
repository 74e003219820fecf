/*
 * Shows the text in a modal Qt box, each byte read as one Latin-1 character, and returns once it
 * is closed.
 */
#include "app/qt/qt_message_box.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace tolvane {

void QtMessageBox::AfxMessageBox(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                  QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace tolvane
