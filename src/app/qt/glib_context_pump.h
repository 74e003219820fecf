// GLib's default main context served from Qt's loop, for a Qt whose event dispatcher does not
// serve it (one built without GLib, or run with QT_NO_GLIB=1). D-Bus signals and answers (the
// session's state, the desktop's portal) are events of that context: without this they would
// never arrive in the window program.
#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/glib/glib_context_poll.h"

class QSocketNotifier;

namespace tolvane {

// Whether the thread's Qt event dispatcher is Qt's GLib one, which serves the default context
// on the main thread.
bool QtServesGlibDefaultContext();

class GlibContextPump : public QObject {
 public:
  GlibContextPump();
  ~GlibContextPump() override;
  // False when another thread owns the default context: it is served there, not here.
  bool Serving() const { return glib_.Serving(); }

 private:
  // Asks GLib what to wait for, and waits for it on Qt's loop.
  void Arm();
  // Something GLib waits for happened: let GLib dispatch its sources.
  void Run();
  void Schedule();

  GlibContextPoll glib_;
  bool scheduled_ = false;
  QTimer timeout_;
  // One notifier per descriptor and direction GLib polls.
  std::map<std::pair<int, int>, std::unique_ptr<QSocketNotifier>> notifiers_;
};

// A pump when Qt's dispatcher does not serve the default context; null when it does.
std::unique_ptr<GlibContextPump> ServeGlibDefaultContext();

}  // namespace tolvane
