#include "app/qt/qt_dialog_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <cstdio>

#include "app/dialog_template.h"
#include "app/tolvane_dlg.h"
#include "common/ids.h"
#include "platform/desktop_notification.h"
#include "settings/control_models.h"
#include "tolvane.xpm"

namespace tolvane {

namespace {

QString FromView(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr int kIconPixels = 32;
constexpr long kMiddleButtonDown = 0x0207;
// Long enough to read a command off the notification.
constexpr int kNotificationMs = 20000;

}  // namespace

QtDialogHost::QtDialogHost(QtTimers& timers)
    : QDialog(nullptr), timers_(timers), notifier_("Tolvane", [](const std::string& why) {
        std::fprintf(stderr, "tolvane: cannot show a notification: %s\n", why.c_str());
      }) {
  const DialogTemplate& tmpl = MainDialogTemplate();
  setWindowTitle(FromView(tmpl.caption));
  // A fixed dialog frame with a close box and no minimise or maximise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont font(FromView(tmpl.fontName));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(tmpl.pointSize);
  setFont(font);
  const QFontMetrics metrics(font);
  baseX_ = DialogBaseUnitX(metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
  baseY_ = metrics.height();
  const DialogRect client = MapDialogRect(tmpl.rect, baseX_, baseY_);
  setFixedSize(client.cx, client.cy);
  BuildControls();
  QObject::connect(&tray_, &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });
}

QtDialogHost::~QtDialogHost() = default;

void QtDialogHost::BuildControls() {
  QWidget* previousTab = nullptr;
  for (const TemplateControl& c : MainDialogTemplate().controls) {
    QWidget* widget = nullptr;
    const QString text = FromView(c.text);
    switch (c.kind) {
      case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        // Not the default button: Enter presses it only while it has the focus.
        button->setAutoDefault(false);
        button->setDefault(false);
        QObject::connect(button, &QPushButton::clicked, this, [this] {
          if (dialog_) dialog_->OnHide();
        });
        hideButton_ = button;
        widget = button;
        break;
      }
      case ControlKind::GroupBox:
        widget = new QGroupBox(text, this);
        break;
      case ControlKind::StaticText: {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::CheckBox:
        widget = new QCheckBox(text, this);
        break;
      case ControlKind::DropDownList: {
        auto* combo = new QComboBox(this);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setMaxVisibleItems(12);
        // Text typed into the edit field is never read: an edit that ends with the text of
        // an item must not select it behind the user's back.
        QObject::disconnect(combo->lineEdit(), SIGNAL(editingFinished()), combo, nullptr);
        widget = combo;
        break;
      }
    }
    widget->setObjectName(FromView(c.name));
    widget->setProperty("controlId", c.id);
    DialogRect px = MapDialogRect(c.rect, baseX_, baseY_);
    if (c.kind == ControlKind::DropDownList) {
      // The template's height includes the dropped-down list; the field keeps its own.
      px.cy = widget->sizeHint().height();
    }
    widget->setGeometry(px.x, px.y, px.cx, px.cy);
    if (c.id != IDC_STATIC) controls_[c.id] = widget;
    if (widget->focusPolicy() != Qt::NoFocus) {
      if (previousTab) QWidget::setTabOrder(previousTab, widget);
      previousTab = widget;
    }
  }
}

QWidget* QtDialogHost::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

bool QtDialogHost::Start(CTolvaneDlg& dialog) {
  dialog_ = &dialog;
  ended_ = false;
  timers_.SetSink(&dialog.App());
  winId();  // the window exists from here on, as after WM_CREATE
  if (dialog.OnCreate(0) == -1) return false;
  dialog.OnInitDialog();
  if (hideButton_) hideButton_->setFocus(Qt::OtherFocusReason);
  show();
  // With a notification area the warning waits for the icon, which carries it in its tip.
  if (!HasNotificationArea()) ShowOutputWarning();
  return true;
}

void QtDialogHost::Finish() {
  // The window goes away: its timers end with it, then the dialog sees WM_DESTROY.
  timers_.KillAll();
  if (dialog_) dialog_->OnDestroy();
  timers_.SetSink(nullptr);
  QDialog::hide();
  dialog_ = nullptr;
}

int QtDialogHost::DoModal(CTolvaneDlg& dialog) {
  if (!Start(dialog)) {
    Finish();
    return -1;
  }
  if (!ended_) loop_.exec();
  Finish();
  return result_;
}

void QtDialogHost::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  QDialog::setResult(result);
  loop_.exit(result);
}

void QtDialogHost::accept() {
  if (dialog_) dialog_->OnOK();
}

void QtDialogHost::reject() {
  if (dialog_) dialog_->OnCancel();
}

void QtDialogHost::keyPressEvent(QKeyEvent* event) {
  const bool plain = event->modifiers() == Qt::NoModifier ||
                     (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    if (hideButton_ && focusWidget() == hideButton_)
      hideButton_->click();
    else
      accept();
    return;
  }
  if (plain && event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

void QtDialogHost::paintEvent(QPaintEvent* event) {
  if (!dialog_) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter_ = &painter;
  dialog_->OnPaint();
  painter_ = nullptr;
}

WindowHandle QtDialogHost::Window() const {
  return static_cast<WindowHandle>(winId());
}

void QtDialogHost::ShowWindow(ShowCommand command) {
  switch (command) {
    case ShowCommand::Hide:
      QDialog::hide();
      break;
    case ShowCommand::Show:
      QDialog::show();
      break;
    case ShowCommand::Minimize:
      QDialog::showMinimized();
      break;
  }
}

bool QtDialogHost::IsIconic() const {
  return isMinimized();
}

void QtDialogHost::SetWindowIcon(bool big, IconHandle icon) {
  (big ? bigIcon_ : smallIcon_) = icon;
  // Qt keeps one icon per window and picks the size it needs from it.
  if (icon == static_cast<IconHandle>(IDR_MAINFRAME)) setWindowIcon(icon_);
}

void QtDialogHost::MirrorCombo(QComboBox& combo, const ComboBoxModel& model) {
  const QSignalBlocker block(&combo);
  const auto& items = model.Items();
  if (combo.count() > static_cast<int>(items.size())) combo.clear();
  const auto text = [&items](std::size_t i) {
    // Items are ASCII, but for the names of Bluetooth devices, which BlueZ gives in UTF-8.
    return QString::fromUtf8(items[i].data(), static_cast<qsizetype>(items[i].size()));
  };
  // Items keep their places; a renamed one (a Bluetooth port's name) is set in place. A list
  // being filled only grows, so texts are compared only once it is whole.
  if (combo.count() == static_cast<int>(items.size())) {
    for (int i = 0; i < combo.count(); ++i) {
      const QString now = text(static_cast<std::size_t>(i));
      if (combo.itemText(i) != now) combo.setItemText(i, now);
    }
  }
  // Lists only grow item by item; append what is new instead of refilling.
  for (std::size_t i = static_cast<std::size_t>(combo.count()); i < items.size(); ++i)
    combo.addItem(text(i));
  if (combo.currentIndex() != model.GetCurSel()) combo.setCurrentIndex(model.GetCurSel());
}

void QtDialogHost::BindComboBox(int id, ComboBoxModel& model) {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  if (!combo) return;
  model.SetObserver([combo, &model] { MirrorCombo(*combo, model); });
  MirrorCombo(*combo, model);
  // activated comes from the user only: a pick in the list, arrow keys, the wheel.
  QObject::connect(combo, &QComboBox::activated, this, [this, &model](int index) {
    model.SetCurSel(index);
    if (dialog_) dialog_->OnSettingChanged();
  });
}

void QtDialogHost::BindCheckBox(int id, CheckBoxModel& model) {
  auto* box = qobject_cast<QCheckBox*>(Control(id));
  if (!box) return;
  auto mirror = [box, &model] {
    const QSignalBlocker block(box);
    box->setChecked(model.GetCheck() == BST_CHECKED);
  };
  model.SetObserver(mirror);
  mirror();
  // clicked, unlike toggled, never fires for setChecked: only the user's clicks save.
  QObject::connect(box, &QCheckBox::clicked, this, [this, &model](bool checked) {
    model.SetCheck(checked ? BST_CHECKED : BST_UNCHECKED);
    if (dialog_) dialog_->OnSettingChanged();
  });
}

IconHandle QtDialogHost::LoadIcon(int resourceId) {
  if (resourceId != IDR_MAINFRAME) return 0;
  if (icon_.isNull()) icon_ = QIcon(QPixmap(tolvane_xpm));
  return icon_.isNull() ? 0 : static_cast<IconHandle>(resourceId);
}

bool QtDialogHost::HasNotificationArea() const {
  if (trayOverride_) return *trayOverride_;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtDialogHost::NotifyIcon(NotifyMessage message, const NotifyIconData& data) {
  switch (message) {
    case NotifyMessage::Delete:
      if (!tray_.isVisible()) return false;
      tray_.hide();
      return true;
    case NotifyMessage::Modify:
      if (!tray_.isVisible()) return false;
      ApplyIconRecord(data);
      return true;
    case NotifyMessage::Add:
      break;
  }
  if (!HasNotificationArea()) return false;
  trayId_ = data.uID;
  ApplyIconRecord(data);
  tray_.show();
  ShowOutputWarning();
  return true;
}

void QtDialogHost::ShowOutputWarning() {
  if (outputWarning_.empty() || outputWarned_) return;
  outputWarned_ = true;
  const std::string title = "Barcodes reach only X11 programs";
  if (tray_.isVisible()) {
    ShowTrayNotification(title, outputWarning_);
    return;
  }
  // No icon to hang it on and none to come (plain GNOME): the desktop's own notifications,
  // and the window itself, since a hidden one could hide the problem all day.
  notifier_.Send(title, outputWarning_);
  showNormal();
  raise();
  activateWindow();
}

void QtDialogHost::ApplyIconRecord(const NotifyIconData& data) {
  const bool hasIcon =
      (data.uFlags & NIF_ICON) && data.hIcon == static_cast<IconHandle>(IDR_MAINFRAME);
  tray_.setIcon(hasIcon ? icon_ : QIcon());
  // The tip is the core's UTF-8 text (device names, the system's reason).
  QString tip = (data.uFlags & NIF_TIP) ? QString::fromUtf8(data.szTip) : QString();
  if (!outputWarning_.empty()) tip += QStringLiteral("\nBarcodes reach only X11 programs");
  tray_.setToolTip(tip);
}

void QtDialogHost::ShowTypingNotice(const std::string& line) {
  std::fprintf(stderr, "tolvane: %s\n", line.c_str());
  if (tray_.isVisible()) return;
  notifier_.Send("Tolvane", line);
}

void QtDialogHost::ShowTrayNotification(const std::string& title, const std::string& text) {
  if (!tray_.isVisible()) return;
  tray_.showMessage(QString::fromUtf8(title.c_str()), QString::fromUtf8(text.c_str()),
                    QSystemTrayIcon::Warning, kNotificationMs);
}

void QtDialogHost::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (!dialog_) return;
  long message = 0;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      message = WM_LBUTTONDOWN;
      break;
    case QSystemTrayIcon::DoubleClick:
      message = WM_LBUTTONDBLCLK;
      break;
    case QSystemTrayIcon::Context:
      message = WM_CONTEXTMENU;
      break;
    case QSystemTrayIcon::MiddleClick:
      message = kMiddleButtonDown;
      break;
    case QSystemTrayIcon::Unknown:
      return;
  }
  dialog_->OnTrayNotify(trayId_, message);
}

Point QtDialogHost::GetCursorPos() const {
  const QPoint p = QCursor::pos();
  return Point{p.x(), p.y()};
}

Point QtDialogHost::ClientToScreen(Point point) const {
  const QPoint p = mapToGlobal(QPoint(point.x, point.y));
  return Point{p.x(), p.y()};
}

Size QtDialogHost::GetClientSize() const {
  return Size{width(), height()};
}

Size QtDialogHost::GetIconSize() const {
  return Size{kIconPixels, kIconPixels};
}

void QtDialogHost::EraseIconBackground() {
  if (painter_) painter_->fillRect(rect(), palette().window());
}

void QtDialogHost::DrawIcon(int x, int y, IconHandle icon) {
  if (painter_ && icon == static_cast<IconHandle>(IDR_MAINFRAME))
    icon_.paint(painter_, x, y, kIconPixels, kIconPixels);
}

void QtDialogHost::DefaultPaint() {}

void QtDialogHost::DefaultSysCommand(unsigned, long) {}

}  // namespace tolvane
