#include "app/qt/glib_context_pump.h"

#include <glib.h>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

namespace tolvane {

bool QtServesGlibDefaultContext() {
  const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

GlibContextPump::GlibContextPump() {
  timeout_.setSingleShot(true);
  QObject::connect(&timeout_, &QTimer::timeout, this, [this] { Schedule(); });
  if (!glib_.Serving()) return;
  // What GLib waits for changes with every source added or dispatched, and sources added from
  // this thread wake nobody: ask again each time Qt is about to wait.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { Arm(); });
  Arm();
}

GlibContextPump::~GlibContextPump() {
  notifiers_.clear();
}

void GlibContextPump::Schedule() {
  // Several descriptors may be ready in one pass of Qt's loop: GLib is served once for them.
  if (scheduled_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(
      this, [this] { Run(); }, Qt::QueuedConnection);
}

void GlibContextPump::Arm() {
  int timeoutMs = -1;
  const std::vector<GPollFD>& polled = glib_.Prepare(&timeoutMs);

  std::map<std::pair<int, int>, std::unique_ptr<QSocketNotifier>> wanted;
  auto want = [&](int fd, QSocketNotifier::Type type) {
    const auto key = std::make_pair(fd, static_cast<int>(type));
    auto old = notifiers_.find(key);
    if (old != notifiers_.end()) {
      wanted[key] = std::move(old->second);
      return;
    }
    auto notifier = std::make_unique<QSocketNotifier>(fd, type);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this] { Schedule(); });
    wanted[key] = std::move(notifier);
  };
  for (const GPollFD& p : polled) {
    if (p.events & (G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR)) want(p.fd, QSocketNotifier::Read);
    if (p.events & G_IO_OUT) want(p.fd, QSocketNotifier::Write);
  }
  notifiers_ = std::move(wanted);

  if (timeoutMs >= 0)
    timeout_.start(timeoutMs);
  else
    timeout_.stop();
}

void GlibContextPump::Run() {
  scheduled_ = false;
  // Qt says only that a descriptor stirred: GLib looks for itself what is ready.
  glib_.DispatchReady();
}

std::unique_ptr<GlibContextPump> ServeGlibDefaultContext() {
  if (QtServesGlibDefaultContext()) return nullptr;
  return std::make_unique<GlibContextPump>();
}

}  // namespace tolvane
