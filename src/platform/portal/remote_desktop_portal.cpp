/*
 * Obtains the desktop's leave to type through the RemoteDesktop portal and hands out the input
 * connection that goes with it. The token lock is taken first. Then each answer starts the next
 * step: private bus connection, registration, version check, CreateSession, SelectDevices, Start.
 * Everything after the first step runs from callbacks of the default main context, which therefore
 * has to be iterated. One state field decides which late replies still count, and outcomes go to
 * the caller's `changed`, which may destroy the session, so handlers report last. ConnectToEis
 * works only once the state is Granted.
 */
#include "platform/portal/remote_desktop_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "platform/glib/glib_dbus.h"
#include "platform/portal/portal_dbus.h"

namespace tolvane {

namespace {

constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
constexpr char kRegistry[] = "org.freedesktop.host.portal.Registry";
// ConnectToEIS came with version 2.
constexpr guint32 kFirstVersionWithEis = 2;
// A bit in a mask: sent as the wanted `types` in SelectDevices, and tested with & against the
// `devices` that Start's answer reports.
constexpr guint32 kKeyboardDevice = 1;
constexpr guint32 kPersistUntilRevoked = 2;

// Granted is deliberately absent, since a granted session can still end later. Become refuses to
// leave the states listed here, and OnOwnerChanged announces the portal's return only when the
// session is in one of them.
bool IsFinal(PortalState state) {
  return state == PortalState::Refused || state == PortalState::Ended ||
         state == PortalState::Failed || state == PortalState::SetupFailed;
}

// Nobody owns the portal's name and the bus could not start an owner. Register and CheckVersion
// both stop on this, because no later call could succeed either.
bool IsMissingPortal(GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// The portal answered but does not know what was asked of it. Register uses this only to choose
// the wording of its note; the set-up goes on either way.
bool IsMissingMember(GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
}

// GDBus reports a call whose time limit ran out with this code, so it means silence from the
// portal, not a refusal by it.
bool IsTimeout(GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// A call under way: its callback runs even after a cancel, and then must not touch the session,
// which may be gone. The cancellable is the session's, referenced here.
struct Pending {
  GCancellable* cancel;
  std::function<void(GObject* source, GAsyncResult* result, bool cancelled)> done;
};

// Owning the Pending here keeps the running callback and its captures alive even when that
// callback destroys the session. The cancellable is read and released through the Pending's own
// reference for the same reason: the session's reference may be gone by then.
void OnPendingDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  pending->done(source, result, g_cancellable_is_cancelled(pending->cancel));
  g_object_unref(pending->cancel);
}

// One attempt at a grant, from the first connection to its end; it is not restarted, and a new try
// takes a new object. GLib callbacks hold a raw pointer to it, so every timer, idle source and
// subscription is recorded in a field for the destructor to remove, with 0 meaning none.
class PortalSession final : public RemoteDesktopSession {
 public:
  PortalSession(PortalOptions options, std::shared_ptr<PortalTokenFile> tokens)
      : options_(std::move(options)), tokens_(std::move(tokens)), cancel_(g_cancellable_new()) {}

  ~PortalSession() override {
    // Cancelling comes first: calls still under way complete later, and their callbacks see the
    // cancelled flag and leave this object alone. The unref does not free the cancellable while a
    // Pending still holds its reference.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (askingTimer_) g_source_remove(askingTimer_);
    if (answerTimer_) g_source_remove(answerTimer_);
    if (heldIdle_) g_source_remove(heldIdle_);
    if (heldAnswer_) g_variant_unref(heldAnswer_);
    // The connection is opened asynchronously, so a session destroyed before that finished has
    // nothing on the bus to undo.
    if (!bus_) return;
    // Unsubscribed first: GDBus drops signals already queued for these subscriptions.
    for (guint sub : {requestSub_, startSub_, closedSub_, ownerSub_}) {
      if (sub) g_dbus_connection_signal_unsubscribe(bus_, sub);
    }
    // The handler must go before the connection is closed below, or our own close could be
    // reported to a half-destroyed object as the bus going away.
    if (busClosedHandler_) g_signal_handler_disconnect(bus_, busClosedHandler_);
    if (!session_.empty() && !g_dbus_connection_is_closed(bus_)) {
      GDBusMessage* close = g_dbus_message_new_method_call(kPortalBusName, session_.c_str(),
                                                           kSessionInterface, "Close");
      g_dbus_message_set_flags(close, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
      g_dbus_connection_send_message(bus_, close, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(close);
      // Written to our end of the socket: nobody's answer is waited for.
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    // The connection belongs to this session alone, so closing it disturbs no other user of the
    // session bus in the process.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  PortalState State() const override { return state_; }
  const std::string& Failure() const { return failure_; }
  bool TurnedDown() const { return turnedDown_; }

  // While the program's start waits for the set-up, Start's answer is kept for the loop: the
  // caller learns of the grant after it holds the session.
  void HoldAnswers(bool hold) {
    holding_ = hold;
    // The kept answer is delivered from an idle source, not from here, because the caller does not
    // hold the session until the start function has returned. The heldIdle_ check keeps a second
    // call from queuing the same answer twice.
    if (!hold && heldAnswer_ && !heldIdle_) heldIdle_ = g_idle_add(OnHeldAnswer, this);
  }
  // A failed set-up is returned by the start that waits for it, not sent.
  void QuietSetupFailure() { quietSetupFailure_ = true; }

  // The first step: a connection of the session's own. The host registry binds the app id to a
  // connection, and must see it before any other portal call on it; a shared connection may
  // have spoken to the portal already. Closing it also ends whatever the portal still holds.
  bool Begin(std::string* error) {
    // Only finding the bus address is synchronous, so false means there is no address. Later
    // failures, including a failed connection, arrive through Fail.
    GError* failure = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!address) {
      *error = "no session bus to reach the desktop's portal: " + DbusErrorText(failure);
      g_error_free(failure);
      return false;
    }
    // Read once, before any portal call, and kept in kept_ until SelectDevices offers it as the
    // restore token. An unreadable file costs a note, not the session: the set-up goes on as if no
    // token had been kept.
    if (tokens_) {
      std::string note;
      kept_ = tokens_->Read(&note);
      if (!note.empty()) Say(note);
    }
    auto* pending = new Pending{G_CANCELLABLE(g_object_ref(cancel_)),
                                [this](GObject*, GAsyncResult* result, bool cancelled) {
                                  GError* e = nullptr;
                                  // The finish call runs even after a cancel, since the connection
                                  // may have been made just before it; that connection is then
                                  // released here because no session is left to own it. Only the
                                  // path past the cancelled check may use `this`.
                                  GDBusConnection* bus =
                                      g_dbus_connection_new_for_address_finish(result, &e);
                                  if (cancelled) {
                                    if (bus) g_object_unref(bus);
                                    if (e) g_error_free(e);
                                    return;
                                  }
                                  OnBusOpened(bus, e);
                                }};
    // With the message bus flag GIO says Hello to the bus and the connection gets its unique name.
    // The bus routes replies by that name, and request object paths are predicted from the
    // connection.
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, OnPendingDone, pending);
    g_free(address);
    return true;
  }

  void ConnectToEis(std::function<void(int fd, const std::string& error)> done) override {
    // In every state but Granted `done` is called at once, before this method returns. After a
    // grant it runs later from the main loop, or not at all if the session is destroyed first, so
    // callers must cope with both orders.
    switch (state_) {
      case PortalState::Granted:
        break;
      case PortalState::Preparing:
      case PortalState::Starting:
        return done(-1, "the desktop has not answered yet whether Tolvane may type");
      case PortalState::Refused:
        return done(-1, "the desktop did not allow Tolvane to type");
      case PortalState::Ended:
        return done(-1, "the desktop's session for Tolvane has ended");
      case PortalState::Failed:
      case PortalState::SetupFailed:
        return done(-1, "the desktop's session for Tolvane failed to start");
    }
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    const unsigned limit = options_.callTimeoutMs;
    auto* pending = new Pending{
        G_CANCELLABLE(g_object_ref(cancel_)),
        [done = std::move(done), limit](GObject* source, GAsyncResult* result, bool cancelled) {
          GUnixFDList* fds = nullptr;
          GError* failure = nullptr;
          GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(
              G_DBUS_CONNECTION(source), &fds, result, &failure);
          int fd = -1;
          std::string error;
          if (!reply) {
            error = PortalCallFailure("ConnectToEIS", failure, limit);
            g_error_free(failure);
          } else {
            // The "h" in the reply is not a descriptor but an index into the list that travels
            // beside the message. A reply with index 0 and a list of length 1 is good; index 1
            // with that same list is reported as an answer without a connection.
            gint32 index = -1;
            g_variant_get(reply, "(h)", &index);
            g_variant_unref(reply);
            if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds)) {
              error = "the desktop's portal answered ConnectToEIS without a connection";
            } else {
              // A duplicate with close-on-exec set: the list closes its own copy.
              fd = g_unix_fd_list_get(fds, index, &failure);
              if (fd < 0) {
                error =
                    "the connection from ConnectToEIS cannot be taken: " + DbusErrorText(failure);
                g_error_free(failure);
              }
            }
          }
          if (fds) g_object_unref(fds);
          // The descriptor is extracted even for a cancelled call, so it has to be closed here, as
          // nobody will receive it. Otherwise `done` takes ownership of it; on failure it gets -1
          // and a text.
          if (cancelled) {
            if (fd >= 0) close(fd);
            return;
          }
          done(fd, error);
        }};
    g_dbus_connection_call_with_unix_fd_list(
        bus_, kPortalBusName, kPortalObjectPath, kRemoteDesktop, "ConnectToEIS",
        g_variant_new("(oa{sv})", session_.c_str(), &none), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit), nullptr, cancel_, OnPendingDone, pending);
  }

 private:
  static constexpr guint kAskingAfterMs = 1000;

  void Say(const std::string& note) {
    if (options_.say) options_.say(note);
  }

  // A method call whose reply (or error) `then` gets, unless the session is gone by then.
  void Call(const char* interface, const char* method, GVariant* parameters,
            const GVariantType* replyType, std::function<void(GVariant*, GError*)> then) {
    // The reply and the error are borrowed by `then` and released here afterwards, so `then` must
    // copy what it wants to keep. After `then` only these two locals are touched, because it may
    // have destroyed the session.
    auto* pending = new Pending{
        G_CANCELLABLE(g_object_ref(cancel_)),
        [then = std::move(then)](GObject* source, GAsyncResult* result, bool cancelled) {
          GError* failure = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
          if (!cancelled) then(reply, failure);
          if (reply) g_variant_unref(reply);
          if (failure) g_error_free(failure);
        }};
    g_dbus_connection_call(bus_, kPortalBusName, kPortalObjectPath, interface, method, parameters,
                           replyType, G_DBUS_CALL_FLAGS_NONE,
                           static_cast<int>(options_.callTimeoutMs), cancel_, OnPendingDone,
                           pending);
  }

  void OnBusOpened(GDBusConnection* bus, GError* failure) {
    if (!bus) {
      std::string why = "no session bus to reach the desktop's portal: " + DbusErrorText(failure);
      g_error_free(failure);
      return Fail(why);
    }
    bus_ = bus;
    // Losing the bus must arrive as a "closed" signal for OnBusClosed to report, and must not end
    // the process.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    // On the default context, like every signal that outlives the set-up. The portal's name is
    // watched from the start: its owner coming back is worth a new try even when this attempt
    // found it missing.
    ownerSub_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kPortalBusName, G_DBUS_SIGNAL_FLAGS_NONE, OnOwnerChanged, this,
        nullptr);
    busClosedHandler_ = g_signal_connect(bus_, "closed", G_CALLBACK(OnBusClosed), this);
    Register();
  }

  // The registry makes the dialog name Tolvane and ties the grant to its desktop file. Without
  // it the portal still works, for an unnamed program: worth a note, not a failure. Only a
  // portal that is absent or does not answer stops here.
  void Register() {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    // No reply type is demanded, as the content of the reply does not matter: any reply counts as
    // registered.
    Call(kRegistry, "Register", g_variant_new("(sa{sv})", options_.appId.c_str(), &none), nullptr,
         [this](GVariant* reply, GError* failure) {
           if (reply) return CheckVersion();
           if (IsMissingPortal(failure)) {
             return Fail("the desktop has no portal on the session bus: " + DbusErrorText(failure));
           }
           if (IsTimeout(failure)) {
             return Fail(PortalCallFailure("Register", failure, options_.callTimeoutMs));
           }
           if (IsMissingMember(failure)) {
             Say("the desktop's portal has no host registry (" + DbusErrorText(failure) +
                 "): its dialog may not name Tolvane");
           } else {
             Say("the desktop's portal did not register Tolvane as " + options_.appId + " (" +
                 DbusErrorText(failure) + "): its dialog may not name Tolvane");
           }
           CheckVersion();
         });
  }

  void CheckVersion() {
    // The version is a property, so it comes wrapped in a variant whose inner type the "(v)" check
    // does not cover; it is tested separately below. Unlike in Register, every error here is
    // fatal, since without this interface there is nothing to ask for.
    Call(
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kRemoteDesktop, "version"),
        G_VARIANT_TYPE("(v)"), [this](GVariant* reply, GError* failure) {
          if (!reply) {
            if (IsMissingPortal(failure)) {
              return Fail("the desktop has no portal on the session bus: " +
                          DbusErrorText(failure));
            }
            if (IsTimeout(failure)) {
              return Fail(PortalCallFailure("the version query", failure, options_.callTimeoutMs));
            }
            return Fail("the desktop's portal offers no remote desktop: " + DbusErrorText(failure));
          }
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          const bool numeric = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32);
          const guint32 version = numeric ? g_variant_get_uint32(value) : 0;
          g_variant_unref(value);
          if (!numeric) return Fail("the desktop's remote desktop portal gave no version number");
          if (version < kFirstVersionWithEis) {
            return Fail("the desktop's remote desktop portal is version " +
                        std::to_string(version) +
                        ", too old to hand out an input connection (version " +
                        std::to_string(kFirstVersionWithEis) + " needed)");
          }
          CreateSession();
        });
  }

  void CreateSession() {
    // Two different handle tokens are sent. This one names the request object and is passed on to
    // Request, which predicts the answer's path from it; the other only names the session, whose
    // real path is taken from the answer.
    const std::string token = NewPortalHandleToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(NewPortalHandleToken().c_str()));
    Request("CreateSession", g_variant_new("(@a{sv})", g_variant_builder_end(&options)), token,
            [this](GVariant* results) {
              // Documented as a string; some portals send an object path.
              GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
              if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                             g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
                const char* path = g_variant_get_string(handle, nullptr);
                // Checked because the path is later sent as an "o" argument, which GLib accepts
                // only when well formed. A malformed path leaves session_ empty and is treated
                // like a missing one. The assignment copies the text, which dies with `handle`.
                if (g_variant_is_object_path(path)) session_ = path;
              }
              if (handle) g_variant_unref(handle);
              if (session_.empty()) {
                return Fail("the desktop's portal created a session without naming it");
              }
              closedSub_ = g_dbus_connection_signal_subscribe(
                  bus_, kPortalBusName, kSessionInterface, "Closed", session_.c_str(), nullptr,
                  G_DBUS_SIGNAL_FLAGS_NONE, OnSessionClosed, this, nullptr);
              SelectDevices();
            });
  }

  void SelectDevices() {
    const std::string token = NewPortalHandleToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
    g_variant_builder_add(&options, "{sv}", "persist_mode",
                          g_variant_new_uint32(kPersistUntilRevoked));
    // Offered only when one was read; without it the portal has no earlier grant to restore and
    // asks the user at Start.
    if (!kept_.empty()) {
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(kept_.c_str()));
    }
    Request("SelectDevices",
            g_variant_new("(o@a{sv})", session_.c_str(), g_variant_builder_end(&options)), token,
            [this](GVariant*) { Start(); });
  }

  // A request: its answer comes as a Response on a Request object, subscribed to before the
  // call, since a fast portal may answer before the call's reply is read. The call and the
  // answer are each limited by callTimeoutMs.
  void Request(const char* method, GVariant* parameters, const std::string& token,
               std::function<void(GVariant* results)> then) {
    // Tells a late reply from the current one. If CreateSession (serial 1) is answered by signal
    // before its reply is read, SelectDevices starts at once as serial 2 and clears
    // requestAnswered_. The reply for 1 then sees 1 != 2 and is dropped; without the serial it
    // would move the new subscription back to the old path.
    const unsigned serial = ++requestSerial_;
    requestMethod_ = method;
    requestThen_ = std::move(then);
    requestAnswered_ = false;
    requestPath_ = PortalRequestPath(bus_, token);
    requestSub_ = SubscribeResponse(requestPath_, OnRequestAnswered);
    Call(kRemoteDesktop, method, parameters, G_VARIANT_TYPE("(o)"),
         [this, serial](GVariant* reply, GError* failure) {
           if (serial != requestSerial_ || requestAnswered_) return;
           if (!reply)
             return Fail(PortalCallFailure(requestMethod_, failure, options_.callTimeoutMs));
           const char* handle = nullptr;
           // The handle points into the reply, which Call releases after this callback, so
           // requestPath_ takes a copy.
           g_variant_get(reply, "(&o)", &handle);
           // A portal older than predictable handles names another path: follow it.
           if (requestPath_ != handle) {
             g_dbus_connection_signal_unsubscribe(bus_, requestSub_);
             requestPath_ = handle;
             requestSub_ = SubscribeResponse(requestPath_, OnRequestAnswered);
           }
           // This limit starts only when the call has been replied to, so one step may take nearly
           // twice callTimeoutMs: with 5000, up to 5 s for the reply and another 5 s for the
           // answer.
           answerTimer_ = g_timeout_add(options_.callTimeoutMs, OnRequestTimeout, this);
         });
  }

  guint SubscribeResponse(const std::string& path, GDBusSignalCallback callback) {
    return g_dbus_connection_signal_subscribe(bus_, kPortalBusName, kPortalRequestInterface,
                                              "Response", path.c_str(), nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
  }

  static void OnRequestAnswered(GDBusConnection*, const char*, const char*, const char*,
                                const char*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    // The subscription can outlive a failed set-up, since Fail does not remove it, so an answer
    // that comes after the state has left Preparing is ignored. A signal of the wrong shape is
    // ignored too, and the wait goes on.
    if (self->state_ != PortalState::Preparing || self->requestAnswered_ ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
      return;
    }
    self->requestAnswered_ = true;
    // The subscription and timer are cleared before `then` runs, because `then` may start the next
    // request, which stores its own in the same fields.
    g_dbus_connection_signal_unsubscribe(self->bus_, self->requestSub_);
    self->requestSub_ = 0;
    if (self->answerTimer_) g_source_remove(self->answerTimer_);
    self->answerTimer_ = 0;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    // Moved out before the call: the next Request assigns requestThen_, which would otherwise
    // destroy the function while it is still running.
    auto then = std::move(self->requestThen_);
    if (response != 0) {
      g_variant_unref(results);
      // Separates a portal that answered no from one that failed or stayed silent;
      // StartRemoteDesktopSession passes it to its caller. It is set before Fail, after which the
      // session may be gone.
      self->turnedDown_ = true;
      return self->Fail(std::string("the desktop's portal turned down ") + self->requestMethod_ +
                        " (response " + std::to_string(response) + ")");
    }
    // `then` may end the session: nothing of it is touched afterwards.
    GVariant* keep = results;
    then(keep);
    g_variant_unref(keep);
  }

  static gboolean OnRequestTimeout(gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    // Cleared first because returning G_SOURCE_REMOVE drops this source, and the destructor, which
    // Fail may bring about, must not remove it a second time. After Fail nothing of the session is
    // read.
    self->answerTimer_ = 0;
    if (self->requestSub_) g_dbus_connection_signal_unsubscribe(self->bus_, self->requestSub_);
    self->requestSub_ = 0;
    ClosePortalRequest(self->bus_, self->requestPath_);
    self->Fail(std::string("the desktop's portal did not answer ") + self->requestMethod_ +
               " within " + std::to_string(self->options_.callTimeoutMs) + " ms");
    return G_SOURCE_REMOVE;
  }

  // Start's answer waits for the user: it arrives on the default context, without a limit.
  void Start() {
    const std::string token = NewPortalHandleToken();
    const std::string predicted = PortalRequestPath(bus_, token);
    // Subscribed before the call, as in Request, but kept apart from the request fields: this
    // answer has no time limit, and it can arrive after the state has moved on to Starting.
    startSub_ = SubscribeResponse(predicted, OnStarted);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    Call(kRemoteDesktop, "Start",
         g_variant_new("(os@a{sv})", session_.c_str(), "", g_variant_builder_end(&options)),
         G_VARIANT_TYPE("(o)"), [this, predicted](GVariant* reply, GError* failure) {
           if (!reply) return Fail(PortalCallFailure("Start", failure, options_.callTimeoutMs));
           const char* handle = nullptr;
           g_variant_get(reply, "(&o)", &handle);
           // A startSub_ of 0 means the answer has already come on the predicted path, so there is
           // nothing left to follow to another one.
           if (predicted != handle && startSub_) {
             g_dbus_connection_signal_unsubscribe(bus_, startSub_);
             startSub_ = SubscribeResponse(handle, OnStarted);
           }
           // The answer can overtake this reply and already have made the state Granted or
           // Refused; setting Starting then would undo it.
           if (state_ != PortalState::Preparing) return;
           // Leaving Preparing ends the wait in StartRemoteDesktopSession and makes Fail
           // ineffective from here on; later trouble is reported through Ended or Answered.
           state_ = PortalState::Starting;
           // A kept grant is answered at once; an answer that takes longer is the user's.
           askingTimer_ = g_timeout_add(kAskingAfterMs, OnStillAsking, this);
         });
  }

  static gboolean OnStillAsking(gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    self->askingTimer_ = 0;
    // Reports Starting without changing the state, and only if the answer is still outstanding; a
    // restored grant normally cancels the timer in Answered before it fires.
    if (self->state_ == PortalState::Starting && self->options_.changed) {
      self->options_.changed(PortalState::Starting, "the desktop is asking the user");
    }
    return G_SOURCE_REMOVE;
  }

  // A step before Start failed: no session. The last thing each handler does.
  void Fail(const std::string& why) {
    // The first failure of the set-up wins, and one that arrives after the set-up is over is
    // dropped.
    if (state_ != PortalState::Preparing) return;
    failure_ = why;
    // The start that is waiting sees the new state and reads failure_ itself. Calling `changed`
    // too would report the same failure twice, the first time before the caller has a session.
    if (quietSetupFailure_) {
      state_ = PortalState::SetupFailed;
      return;
    }
    Become(PortalState::SetupFailed, why);
  }

  // The last thing each handler does: `changed` may destroy the session.
  void Become(PortalState state, const std::string& why) {
    // The first final state stays, so `changed` hears of one ending only. For example, when the
    // portal goes away and the bus closes afterwards, only the first is reported.
    if (IsFinal(state_)) return;
    state_ = state;
    if (options_.changed) options_.changed(state, why);
  }

  void KeepToken(GVariant* results) {
    const char* token = nullptr;
    // Without a token store, or without a token in the answer, nothing is written and a file from
    // before stays as it is. A token that cannot be saved does not cost the grant; the user only
    // hears that the next start will ask again.
    if (!tokens_ || !g_variant_lookup(results, "restore_token", "&s", &token)) return;
    std::string reason;
    if (!tokens_->Save(token, &reason) && !saveFailureSaid_) {
      saveFailureSaid_ = true;
      Say("the desktop's grant cannot be kept, so it will ask again at the next start: " + reason);
    }
  }

  static void OnStarted(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    g_dbus_connection_signal_unsubscribe(self->bus_, self->startSub_);
    self->startSub_ = 0;
    // While the start still waits, the answer is only referenced, because the parameters belong to
    // the signal and would be gone after this callback. The state stays as it was until
    // OnHeldAnswer passes the answer on.
    if (self->holding_) {
      self->heldAnswer_ = g_variant_ref(parameters);
      return;
    }
    self->Answered(parameters);
  }

  static gboolean OnHeldAnswer(gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    self->heldIdle_ = 0;
    // Ownership moves to a local first: Answered may destroy the session, whose destructor would
    // release heldAnswer_ as well, and the unref below would then be one too many.
    GVariant* answer = self->heldAnswer_;
    self->heldAnswer_ = nullptr;
    self->Answered(answer);  // may end the session
    g_variant_unref(answer);
    return G_SOURCE_REMOVE;
  }

  void Answered(GVariant* parameters) {
    if (askingTimer_) g_source_remove(askingTimer_);
    askingTimer_ = 0;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    // Stays 0 when the answer lists no devices, which then counts as no keyboard. With devices 3
    // the test 3 & 1 gives 1 and the keyboard is granted; with devices 2 it gives 0 and the
    // session ends as Refused although the response was 0.
    guint32 devices = 0;
    if (response == 0) g_variant_lookup(results, "devices", "u", &devices);
    // A grant without the keyboard is of no use, and its token would only restore it without
    // asking: not kept, so the next start asks the user again.
    const bool keyboard = response == 0 && (devices & kKeyboardDevice);
    // Saved before Become, since `changed` may destroy the session together with its hold on the
    // token store.
    if (keyboard) KeepToken(results);
    g_variant_unref(results);
    if (keyboard) {
      Become(PortalState::Granted, "the desktop allowed Tolvane to type");
    } else if (response == 0 || response == 1) {
      Become(PortalState::Refused,
             response == 0 ? "the keyboard was not allowed" : "the desktop's request was declined");
    } else {
      Become(PortalState::Failed, "the desktop's portal ended the request with an error");
    }
  }

  void Ended(const std::string& why) {
    // Before Start is under way this is a failed set-up, so it goes through Fail, which keeps the
    // text and respects the quiet mode.
    if (state_ == PortalState::Preparing) return Fail(why);
    Become(PortalState::Ended, why);
  }

  static void OnSessionClosed(GDBusConnection*, const char*, const char*, const char*, const char*,
                              GVariant*, gpointer data) {
    static_cast<PortalSession*>(data)->Ended("the session was ended from the desktop");
  }

  static void OnOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    // Whoever owns the name now, the portal that held our session is gone.
    if (*before != '\0') return self->Ended("the desktop's portal went away");
    // The name's return matters only to an attempt that is already over. Going from no owner to
    // ":1.9" while this session is still preparing is just the portal being started by our own
    // call; the same change after a failure calls portalBack. From ":1.5" to ":1.9" the line above
    // ends the session and returns.
    if (*after != '\0' && IsFinal(self->state_) && self->options_.portalBack) {
      self->options_.portalBack();
    }
  }

  static void OnBusClosed(GDBusConnection*, gboolean, GError* error, gpointer data) {
    // The error is null when the connection was closed without one, so the text has to stand on
    // its own.
    std::string why = "the session bus closed";
    if (error) why += ": " + DbusErrorText(error);
    static_cast<PortalSession*>(data)->Ended(why);
  }

  PortalOptions options_;
  // Shared with the caller when the options supplied it; the lock lasts until the last holder lets
  // go. Null means this session neither reads nor saves a token.
  std::shared_ptr<PortalTokenFile> tokens_;
  GCancellable* cancel_;
  GDBusConnection* bus_ = nullptr;
  std::string kept_;
  // Empty until CreateSession's answer names the session; the destructor sends Close only when it
  // is set.
  std::string session_;
  PortalState state_ = PortalState::Preparing;
  std::string failure_;
  bool turnedDown_ = false;
  bool holding_ = false;
  bool quietSetupFailure_ = false;
  GVariant* heldAnswer_ = nullptr;
  guint heldIdle_ = 0;
  // The request under way (CreateSession, SelectDevices): one at a time.
  unsigned requestSerial_ = 0;
  // Not a copy: it is read again when the reply, the answer or the timeout comes, so Request must
  // be given string literals.
  const char* requestMethod_ = "";
  std::function<void(GVariant*)> requestThen_;
  bool requestAnswered_ = false;
  std::string requestPath_;
  guint requestSub_ = 0;
  guint answerTimer_ = 0;
  guint startSub_ = 0;
  guint askingTimer_ = 0;
  guint closedSub_ = 0;
  guint ownerSub_ = 0;
  gulong busClosedHandler_ = 0;
  bool saveFailureSaid_ = false;
};

// The token file and its lock: taken before any bus traffic, so that a second instance makes
// no portal session at all. Null session with *error when another instance holds it.
std::unique_ptr<PortalSession> MakeSession(PortalOptions options, std::string* error) {
  std::shared_ptr<PortalTokenFile> tokens = options.tokens;
  // A store supplied by the caller takes precedence over tokenPath. With neither, the session runs
  // without a lock and without a kept token.
  if (!tokens && !options.tokenPath.empty()) {
    tokens = std::make_shared<PortalTokenFile>(options.tokenPath);
  }
  if (tokens) {
    std::string reason;
    switch (tokens->TakeLock(&reason)) {
      case PortalTokenFile::Lock::Taken:
        break;
      case PortalTokenFile::Lock::HeldElsewhere:
        *error = reason;
        return nullptr;
      case PortalTokenFile::Lock::Unavailable:
        if (options.say) {
          options.say("the desktop's grant cannot be kept, so it will ask at every start: " +
                      reason);
        }
        // Drops the store so that nothing is read or saved without the lock; the session itself is
        // still made, and the user is asked each time.
        tokens.reset();
        break;
    }
  }
  return std::make_unique<PortalSession>(std::move(options), std::move(tokens));
}

}  // namespace

// Returns while the set-up is still going on, so the caller must run the default main context and
// learns the result through `changed`. Null with *error comes back only when another instance
// holds the lock or no bus address is found.
std::unique_ptr<RemoteDesktopSession> BeginRemoteDesktopSession(PortalOptions options,
                                                                std::string* error) {
  auto session = MakeSession(std::move(options), error);
  if (!session || !session->Begin(error)) return nullptr;
  return session;
}

// The waiting form: it iterates the default main context until the set-up has failed or Start has
// been accepted, so the program's other sources on that context run meanwhile. It does not wait
// for the user; the session it returns is normally still Starting, and the decision comes later
// through `changed`.
std::unique_ptr<RemoteDesktopSession> StartRemoteDesktopSession(PortalOptions options,
                                                                std::string* error,
                                                                bool* turnedDown) {
  auto session = MakeSession(std::move(options), error);
  if (!session) return nullptr;
  // Both modes must be set before Begin, so that no failure or early answer reaches `changed`
  // while the caller still has no session.
  session->QuietSetupFailure();
  session->HoldAnswers(true);
  if (!session->Begin(error)) return nullptr;
  while (session->State() == PortalState::Preparing) g_main_context_iteration(nullptr, TRUE);
  if (session->State() == PortalState::SetupFailed) {
    *error = session->Failure();
    // Written only on a failed set-up; the other null returns leave it untouched, so the caller
    // should initialise it.
    if (turnedDown) *turnedDown = session->TurnedDown();
    return nullptr;
  }
  // Queues an answer that came during the wait, so it is delivered on a later turn of the main
  // loop, after this function has returned the session.
  session->HoldAnswers(false);
  return session;
}

}  // namespace tolvane
