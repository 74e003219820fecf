// The receiving side of the wayland-vk and libei pacing figures: a window that takes the focus
// in the compositor and stamps each key event with the monotonic clock as the client gets it
// (wl_keyboard's own time is the one the typist put on the key, not the receiving side's).
//   pacing_wayland_keys READY_FILE OUT_FILE...
// Each barcode, up to its suffix Enter's release, goes to the next OUT_FILE as
// "KEY <ms> <evdev code> <value>" lines; it quits after the last. READY_FILE appears whenever
// the window gets the keyboard's focus, which also forgets keys taken so far for the barcode
// under way (those of a dialog answered meanwhile).
#include <linux/input-event-codes.h>

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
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
  KeyWindow(std::vector<std::string> outs, std::string ready)
      : outs_(std::move(outs)), ready_(std::move(ready)) {
    keys_.reserve(1 << 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white);
  }
  void focusInEvent(QFocusEvent*) override {
    keys_.clear();
    enterDown_ = false;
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
    // A release whose press went elsewhere (a dialog's Return) belongs to no barcode.
    if (value == 0 && keys_.empty()) return;
    keys_.push_back({ms, code, value});
    if (code == KEY_ENTER) {
      if (value == 1) enterDown_ = true;
      if (value == 0 && enterDown_) Finish();
    }
  }
  void Finish() {
    if (FILE* f = std::fopen(outs_[done_].c_str(), "w")) {
      for (const Key& k : keys_) std::fprintf(f, "KEY %.3f %u %d\n", k.ms, k.code, k.value);
      std::fclose(f);
    }
    keys_.clear();
    enterDown_ = false;
    if (++done_ == outs_.size()) QGuiApplication::quit();
  }

  std::vector<std::string> outs_;
  std::string ready_;
  std::vector<Key> keys_;
  bool enterDown_ = false;
  std::size_t done_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pacing_wayland_keys READY_FILE OUT_FILE...\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  KeyWindow window(std::vector<std::string>(argv + 2, argv + argc), argv[1]);
  window.resize(200, 100);
  window.show();
  return app.exec();
}
