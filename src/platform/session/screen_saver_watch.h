// One desktop screen saver on the session bus (GNOME's or the freedesktop one), read once at
// start and then followed through its ActiveChanged signal and its name on the bus.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "common/say.h"
#include "platform/session/session_state_machine.h"

namespace tolvane {

struct ScreenSaverKind {
  const char* busName;
  const char* path;
  const char* interface;
  const char* said;
  // GNOME's shield also comes up for a blank without a lock; the freedesktop one (KDE's
  // locker) is Active only while the screen is locked.
  bool shield;
};
extern const ScreenSaverKind kGnomeScreenSaver;
extern const ScreenSaverKind kFreedesktopScreenSaver;

class ScreenSaverWatch {
 public:
  // heard: whether what it says counts now (another screen saver may win).
  ScreenSaverWatch(GDBusConnection* bus, const ScreenSaverKind& kind, SessionStateMachine& machine,
                   std::function<bool()> heard, Say say);
  ~ScreenSaverWatch();
  ScreenSaverWatch(const ScreenSaverWatch&) = delete;
  ScreenSaverWatch& operator=(const ScreenSaverWatch&) = delete;

  // Reads it (waiting at most SESSION_START_READ_LIMIT_MS) when it is heard, then follows it.
  void Start();
  bool Present() const { return present_; }
  const char* Said() const { return kind_.said; }

 private:
  void Feed(bool active);
  void ReadLater();
  void Subscribe();
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data);
  static void OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void OnVanished(GDBusConnection*, const gchar*, gpointer data);
  static void OnRead(GObject* bus, GAsyncResult* result, gpointer data);

  GDBusConnection* bus_;
  const ScreenSaverKind& kind_;
  SessionStateMachine& machine_;
  std::function<bool()> heard_;
  Say say_;
  bool present_ = false;
  bool everPresent_ = false;
  bool watchAnswered_ = false;
  guint watch_ = 0;
  guint signal_ = 0;
  GCancellable* pending_ = nullptr;
};

}  // namespace tolvane
