// logind's view of the session Tolvane runs in, on the system bus: the session's LockedHint
// and Active, its Lock and Unlock signals, and the manager's PrepareForSleep. Read once at
// start, then followed through signals and logind's name on the bus.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "common/say.h"
#include "platform/session/session_state_machine.h"

namespace tolvane {

class LogindWatch {
 public:
  // sessionId: logind's id of the session, or "auto" for the caller's own.
  LogindWatch(GDBusConnection* bus, std::string sessionId, SessionStateMachine& machine, Say say);
  ~LogindWatch();
  LogindWatch(const LogindWatch&) = delete;
  LogindWatch& operator=(const LogindWatch&) = delete;

  // Reads the session (each call waiting at most SESSION_START_READ_LIMIT_MS), then follows it.
  void Start();
  bool Present() const { return present_; }
  // "logind (session 2)"
  std::string Said() const { return "logind (session " + sessionName_ + ")"; }
  // Why it is not present.
  const std::string& Problem() const { return problem_; }

 private:
  // A read (at start, or after logind came back) says how things are, not what changed: it
  // adds what blocks typing and takes nothing away that another source said.
  enum class Facts { Changes, Reading };
  void Apply(GVariant* properties, Facts facts);
  void Subscribe(const std::string& path);
  std::string SessionProblem(GError* error) const;
  std::string PropertiesProblem(GError* error) const;
  void ReadLater();
  void ReadFailed(const std::string& why);

  static void OnManagerSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer data);
  static void OnSessionSignal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                              const gchar* signal, GVariant* parameters, gpointer data);
  static void OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void OnVanished(GDBusConnection*, const gchar*, gpointer data);
  static void OnSessionFound(GObject* bus, GAsyncResult* result, gpointer data);
  static void OnSessionRead(GObject* bus, GAsyncResult* result, gpointer data);

  GDBusConnection* bus_;
  std::string sessionId_;
  SessionStateMachine& machine_;
  Say say_;
  bool present_ = false;
  bool everPresent_ = false;
  bool watchAnswered_ = false;
  std::string problem_;
  std::string sessionPath_;
  std::string sessionName_;
  guint watch_ = 0;
  guint sleepSignal_ = 0;
  guint sessionSignal_ = 0;
  GCancellable* pending_ = nullptr;
};

}  // namespace tolvane
