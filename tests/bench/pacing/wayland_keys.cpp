// The receiving side of the wayland-vk pacing figures: a window that takes the focus in the
// compositor and stamps each key event with the monotonic clock as the client gets it
// (wl_keyboard's own time is the one the typist put on the key, not the receiving side's).
//   pacing_wayland_keys OUT_FILE READY_FILE
// Writes "KEY <ms> <evdev code> <value>" lines to OUT_FILE once the suffix Enter is released,
// then quits; READY_FILE appears when the window has the keyboard's focus.
#include <linux/input-event-codes.h>

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Key {
  double ms;
  unsigned code;
  int value;
};

class KeyWindow : public QRasterWindow {
 public:
  KeyWindow(std::string out, std::string ready) : out_(std::move(out)), ready_(std::move(ready)) {
    keys_.reserve(1 << 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white);
  }
  void focusInEvent(QFocusEvent*) override {
    QFile ready(QString::fromStdString(ready_));
    ready.open(QIODevice::WriteOnly);
  }
  void keyPressEvent(QKeyEvent* e) override { Note(e, 1); }
  void keyReleaseEvent(QKeyEvent* e) override { Note(e, 0); }

 private:
  void Note(QKeyEvent* e, int value) {
    const double ms = NowMs();
    if (e->isAutoRepeat()) return;
    // Wayland key codes are evdev's; Qt adds the X11 offset of 8.
    const unsigned code = e->nativeScanCode() - 8;
    keys_.push_back({ms, code, value});
    if (code == KEY_ENTER && value == 0) Finish();
  }
  void Finish() {
    if (FILE* f = std::fopen(out_.c_str(), "w")) {
      for (const Key& k : keys_) std::fprintf(f, "KEY %.3f %u %d\n", k.ms, k.code, k.value);
      std::fclose(f);
    }
    keys_.clear();
    QGuiApplication::quit();
  }

  std::string out_;
  std::string ready_;
  std::vector<Key> keys_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pacing_wayland_keys OUT_FILE READY_FILE\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  KeyWindow window(argv[1], argv[2]);
  window.resize(200, 100);
  window.show();
  return app.exec();
}
