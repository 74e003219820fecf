#include "app/qt/qt_timers.h"

#include <QTimer>

namespace tolvane {

QtTimers::QtTimers() = default;
QtTimers::~QtTimers() = default;

bool QtTimers::SetTimer(unsigned id, unsigned periodMs) {
  auto& slot = timers_[id];
  if (!slot) {
    slot = std::make_unique<QTimer>();
    slot->setTimerType(Qt::PreciseTimer);
    QObject::connect(slot.get(), &QTimer::timeout, [this, id] {
      if (sink_) sink_->OnTimer(id);
    });
  }
  slot->start(static_cast<int>(periodMs));
  return slot->isActive();
}

bool QtTimers::KillTimer(unsigned id) {
  auto it = timers_.find(id);
  if (it == timers_.end() || !it->second->isActive()) return false;
  // The QTimer may be the one whose tick is running right now: stop it, keep the object.
  it->second->stop();
  return true;
}

void QtTimers::KillAll() {
  for (auto& [id, timer] : timers_) timer->stop();
}

bool QtTimers::IsRunning(unsigned id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive();
}

}  // namespace tolvane
