#include "platform/portal/remote_desktop_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "platform/portal/portal_dbus.h"
#include "platform/portal/portal_token_file.h"

namespace tolvane {

namespace {

constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
constexpr char kRegistry[] = "org.freedesktop.host.portal.Registry";
// ConnectToEIS came with version 2.
constexpr guint32 kFirstVersionWithEis = 2;
constexpr guint32 kKeyboardDevice = 1;
constexpr guint32 kPersistUntilRevoked = 2;

void Say(const PortalOptions& options, const std::string& note) {
  if (options.report) options.report(note);
}

bool IsFinal(PortalState state) {
  return state == PortalState::Refused || state == PortalState::Ended ||
         state == PortalState::Failed;
}

// A connection of the session's own: the host registry binds the app id to a connection, and
// must see it before any other portal call on it; a shared connection may have spoken to the
// portal already. Closing it also ends whatever the portal still holds for us.
GDBusConnection* OpenSessionBus(std::string* error) {
  GError* failure = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    g_free(address);
  }
  if (!bus) {
    *error = "no session bus to reach the desktop's portal: " + PortalErrorText(failure);
    g_error_free(failure);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

bool IsMissingPortal(GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

bool IsMissingMember(GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
}

// The registry makes the dialog name Tolvane and ties the grant to its desktop file. Without it
// the portal still works, for an unnamed program: worth a note, not a failure. Only a portal
// that is absent or does not answer stops here.
bool Register(GDBusConnection* bus, const PortalOptions& options, std::string* error) {
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalBusName, kPortalObjectPath, kRegistry, "Register",
      g_variant_new("(sa{sv})", options.appId.c_str(), &none), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(options.callTimeoutMs), nullptr, &failure);
  if (reply) {
    g_variant_unref(reply);
    return true;
  }
  bool stop = false;
  if (IsMissingPortal(failure)) {
    *error = "the desktop has no portal on the session bus: " + PortalErrorText(failure);
    stop = true;
  } else if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    *error = PortalCallFailure("Register", failure, options.callTimeoutMs);
    stop = true;
  } else if (IsMissingMember(failure)) {
    Say(options, "the desktop's portal has no host registry (" + PortalErrorText(failure) +
                     "): its dialog may not name Tolvane");
  } else {
    Say(options, "the desktop's portal did not register Tolvane as " + options.appId + " (" +
                     PortalErrorText(failure) + "): its dialog may not name Tolvane");
  }
  g_error_free(failure);
  return !stop;
}

bool CheckVersion(GDBusConnection* bus, unsigned timeoutMs, std::string* error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeoutMs), nullptr, &failure);
  if (!reply) {
    if (IsMissingPortal(failure)) {
      *error = "the desktop has no portal on the session bus: " + PortalErrorText(failure);
    } else if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      *error = PortalCallFailure("the version query", failure, timeoutMs);
    } else {
      *error = "the desktop's portal offers no remote desktop: " + PortalErrorText(failure);
    }
    g_error_free(failure);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  bool numeric = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32);
  guint32 version = numeric ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  if (!numeric) {
    *error = "the desktop's remote desktop portal gave no version number";
    return false;
  }
  if (version < kFirstVersionWithEis) {
    *error = "the desktop's remote desktop portal is version " + std::to_string(version) +
             ", too old to hand out an input connection (version " +
             std::to_string(kFirstVersionWithEis) + " needed)";
    return false;
  }
  return true;
}

GVariant* TokenOnly(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

class PortalSession final : public RemoteDesktopSession {
 public:
  PortalSession(PortalOptions options, GDBusConnection* bus,
                std::unique_ptr<PortalTokenFile> tokens)
      : options_(std::move(options)), bus_(bus), tokens_(std::move(tokens)) {}

  ~PortalSession() override {
    // Unsubscribed first: GDBus drops signals already queued for these subscriptions.
    if (askingTimer_) g_source_remove(askingTimer_);
    if (startSub_) g_dbus_connection_signal_unsubscribe(bus_, startSub_);
    if (closedSub_) g_dbus_connection_signal_unsubscribe(bus_, closedSub_);
    if (ownerSub_) g_dbus_connection_signal_unsubscribe(bus_, ownerSub_);
    if (busClosedHandler_) g_signal_handler_disconnect(bus_, busClosedHandler_);
    if (!session_.empty() && !g_dbus_connection_is_closed(bus_)) {
      GDBusMessage* close = g_dbus_message_new_method_call(kPortalBusName, session_.c_str(),
                                                           kSessionInterface, "Close");
      g_dbus_message_set_flags(close, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
      g_dbus_connection_send_message(bus_, close, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(close);
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  PortalState State() const override { return state_; }

  int ConnectToEis(std::string* error) override {
    switch (state_) {
      case PortalState::Granted:
        break;
      case PortalState::Starting:
        *error = "the desktop has not answered yet whether Tolvane may type";
        return -1;
      case PortalState::Refused:
        *error = "the desktop did not allow Tolvane to type";
        return -1;
      case PortalState::Ended:
        *error = "the desktop's session for Tolvane has ended";
        return -1;
      case PortalState::Failed:
        *error = "the desktop's session for Tolvane failed to start";
        return -1;
    }
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    GUnixFDList* fds = nullptr;
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kPortalBusName, kPortalObjectPath, kRemoteDesktop, "ConnectToEIS",
        g_variant_new("(oa{sv})", session_.c_str(), &none), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(options_.callTimeoutMs), nullptr, &fds, nullptr,
        &failure);
    if (!reply) {
      *error = PortalCallFailure("ConnectToEIS", failure, options_.callTimeoutMs);
      g_error_free(failure);
      return -1;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds)) {
      *error = "the desktop's portal answered ConnectToEIS without a connection";
    } else {
      // A duplicate with close-on-exec set: the list closes its own copy.
      fd = g_unix_fd_list_get(fds, index, &failure);
      if (fd < 0) {
        *error = "the connection from ConnectToEIS cannot be taken: " + PortalErrorText(failure);
        g_error_free(failure);
      }
    }
    if (fds) g_object_unref(fds);
    return fd;
  }

  // The steps before Start, each answered (or given up) before the next.
  bool Prepare(std::string* error) {
    std::string kept;
    if (tokens_) {
      std::string note;
      kept = tokens_->Read(&note);
      if (!note.empty()) Say(options_, note);
    }
    PortalAnswer created;
    std::string token = NewPortalHandleToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(NewPortalHandleToken().c_str()));
    if (!CallPortalRequest(bus_, kRemoteDesktop, "CreateSession",
                           g_variant_new("(@a{sv})", g_variant_builder_end(&options)), token,
                           options_.callTimeoutMs, &created, error)) {
      return false;
    }
    // Documented as a string; some portals send an object path.
    GVariant* handle = g_variant_lookup_value(created.results, "session_handle", nullptr);
    if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
      const char* path = g_variant_get_string(handle, nullptr);
      if (g_variant_is_object_path(path)) session_ = path;
    }
    if (handle) g_variant_unref(handle);
    g_variant_unref(created.results);
    if (session_.empty()) {
      *error = "the desktop's portal created a session without naming it";
      return false;
    }
    // On the default context, like every signal that outlives this call.
    closedSub_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalBusName, kSessionInterface, "Closed", session_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnSessionClosed, this, nullptr);
    ownerSub_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kPortalBusName, G_DBUS_SIGNAL_FLAGS_NONE, OnOwnerChanged, this,
        nullptr);
    busClosedHandler_ = g_signal_connect(bus_, "closed", G_CALLBACK(OnBusClosed), this);

    token = NewPortalHandleToken();
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
    g_variant_builder_add(&options, "{sv}", "persist_mode",
                          g_variant_new_uint32(kPersistUntilRevoked));
    if (!kept.empty()) {
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(kept.c_str()));
    }
    PortalAnswer selected;
    if (!CallPortalRequest(
            bus_, kRemoteDesktop, "SelectDevices",
            g_variant_new("(o@a{sv})", session_.c_str(), g_variant_builder_end(&options)), token,
            options_.callTimeoutMs, &selected, error)) {
      return false;
    }
    g_variant_unref(selected.results);
    return true;
  }

  // Start's answer waits for the user: it arrives on the default context, without a limit.
  bool Start(std::string* error) {
    std::string token = NewPortalHandleToken();
    startSub_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalBusName, kPortalRequestInterface, "Response",
        PortalRequestPath(bus_, token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnStarted, this,
        nullptr);
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortalBusName, kPortalObjectPath, kRemoteDesktop, "Start",
        g_variant_new("(os@a{sv})", session_.c_str(), "", TokenOnly(token)), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(options_.callTimeoutMs), nullptr, &failure);
    if (!reply) {
      *error = PortalCallFailure("Start", failure, options_.callTimeoutMs);
      g_error_free(failure);
      return false;
    }
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (PortalRequestPath(bus_, token) != handle) {
      g_dbus_connection_signal_unsubscribe(bus_, startSub_);
      startSub_ = g_dbus_connection_signal_subscribe(
          bus_, kPortalBusName, kPortalRequestInterface, "Response", handle, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, OnStarted, this, nullptr);
    }
    g_variant_unref(reply);
    // A kept grant is answered at once; an answer that takes longer is the user's to give.
    askingTimer_ = g_timeout_add(kAskingAfterMs, OnStillAsking, this);
    return true;
  }

 private:
  static constexpr guint kAskingAfterMs = 1000;

  static gboolean OnStillAsking(gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    self->askingTimer_ = 0;
    if (self->state_ == PortalState::Starting && self->options_.changed) {
      self->options_.changed(PortalState::Starting, "the desktop is asking the user");
    }
    return G_SOURCE_REMOVE;
  }

  // The last thing each handler does: `changed` may destroy the session.
  void Become(PortalState state, const std::string& why) {
    if (IsFinal(state_)) return;
    state_ = state;
    if (options_.changed) options_.changed(state, why);
  }

  void KeepToken(GVariant* results) {
    const char* token = nullptr;
    if (!tokens_ || !g_variant_lookup(results, "restore_token", "&s", &token)) return;
    std::string reason;
    if (!tokens_->Save(token, &reason) && !saveFailureSaid_) {
      saveFailureSaid_ = true;
      Say(options_,
          "the desktop's grant cannot be kept, so it will ask again at the next start: " + reason);
    }
  }

  static void OnStarted(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    g_dbus_connection_signal_unsubscribe(self->bus_, self->startSub_);
    self->startSub_ = 0;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    guint32 devices = 0;
    if (response == 0) g_variant_lookup(results, "devices", "u", &devices);
    // A grant without the keyboard is of no use, and its token would only restore it without
    // asking: not kept, so the next start asks the user again.
    if (response == 0 && (devices & kKeyboardDevice)) self->KeepToken(results);
    g_variant_unref(results);
    if (response == 0 && (devices & kKeyboardDevice)) {
      self->Become(PortalState::Granted, "the desktop allowed Tolvane to type");
    } else if (response == 0 || response == 1) {
      self->Become(PortalState::Refused, response == 0 ? "the keyboard was not allowed"
                                                       : "the desktop's request was declined");
    } else {
      self->Become(PortalState::Failed, "the desktop's portal ended the request with an error");
    }
  }

  static void OnSessionClosed(GDBusConnection*, const char*, const char*, const char*, const char*,
                              GVariant*, gpointer data) {
    static_cast<PortalSession*>(data)->Become(PortalState::Ended,
                                              "the session was ended from the desktop");
  }

  static void OnOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, gpointer data) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    // Whoever owns the name now, the portal that held our session is gone.
    if (*before == '\0') return;
    static_cast<PortalSession*>(data)->Become(PortalState::Ended, "the desktop's portal went away");
  }

  static void OnBusClosed(GDBusConnection*, gboolean, GError* error, gpointer data) {
    std::string why = "the session bus closed";
    if (error) why += std::string(": ") + error->message;
    static_cast<PortalSession*>(data)->Become(PortalState::Ended, why);
  }

  PortalOptions options_;
  GDBusConnection* bus_;
  std::unique_ptr<PortalTokenFile> tokens_;
  std::string session_;
  PortalState state_ = PortalState::Starting;
  guint startSub_ = 0;
  guint askingTimer_ = 0;
  guint closedSub_ = 0;
  guint ownerSub_ = 0;
  gulong busClosedHandler_ = 0;
  bool saveFailureSaid_ = false;
};

}  // namespace

std::unique_ptr<RemoteDesktopSession> StartRemoteDesktopSession(PortalOptions options,
                                                                std::string* error) {
  std::unique_ptr<PortalTokenFile> tokens;
  if (!options.tokenPath.empty()) {
    tokens = std::make_unique<PortalTokenFile>(options.tokenPath);
    std::string reason;
    switch (tokens->TakeLock(&reason)) {
      case PortalTokenFile::Lock::Taken:
        break;
      case PortalTokenFile::Lock::HeldElsewhere:
        *error = reason;
        return nullptr;
      case PortalTokenFile::Lock::Unavailable:
        Say(options,
            "the desktop's grant cannot be kept, so it will ask at every start: " + reason);
        tokens.reset();
        break;
    }
  }
  GDBusConnection* bus = OpenSessionBus(error);
  if (!bus) return nullptr;
  if (!Register(bus, options, error) || !CheckVersion(bus, options.callTimeoutMs, error)) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return nullptr;
  }
  auto session = std::make_unique<PortalSession>(std::move(options), bus, std::move(tokens));
  if (!session->Prepare(error) || !session->Start(error)) return nullptr;
  return session;
}

}  // namespace tolvane
