/*
 * Joins the connector's decisions to bluetoothd over the system D-Bus, with GLib's asynchronous
 * calls. Start leads through OnBus, which exports the profile and watches for the daemon, to
 * OnAppeared, which asks for its objects, and OnObjects, which loads them and wakes the connector;
 * OnSignal then keeps that store current. In the other direction the connector asks for
 * registrations, connections and sockets, and each awaited answer goes back to it from a callback.
 * Those callbacks hold a plain pointer to the client, so the destructor cancels the calls and a
 * cancelled callback returns without touching it.
 */
#include "platform/bluez/bluez_client.h"

#include <errno.h>
#include <unistd.h>

#include "platform/bluez/rfcomm_connect.h"
#include "platform/glib/glib_dbus.h"

namespace tolvane {
namespace {

constexpr char kBluez[] = "org.bluez";
constexpr int kCallTimeoutMs = 30000;

// GLib counts microseconds, hence the division. Setting the computer's clock does not move this
// time.
std::int64_t MonotonicMs() {
  return g_get_monotonic_time() / 1000;
}

// The D-Bus error name and message of a failed call.
void SplitError(GError* error, std::string& name, std::string& message) {
  // Null when the error did not come from the other side, as with a local time-out. The generic
  // name then stands in, because callers report success to the connector with an empty name. The
  // error itself stays the caller's to free.
  gchar* remote = g_dbus_error_get_remote_error(error);
  name = remote != nullptr ? remote : "org.freedesktop.DBus.Error.Failed";
  g_free(remote);
  message = DbusErrorText(error);
}

// A call's answer for the connector, with the object that called and the device it was for.
struct CallContext {
  BluezClient* client;
  std::string devicePath;
};

// The addresses are copied, so the worker thread does not depend on the caller's strings.
struct SocketJob {
  std::string local;
  std::string remote;
};

}  // namespace

BluezClient::BluezClient(std::function<void(const std::string&)> notice)
    : notice_(std::move(notice)),
      connector_(std::make_unique<BluezConnector>(objects_, *this, &MonotonicMs, notice_)),
      profile_(std::make_unique<BluezProfile>(BluezProfile::Handlers{
          [this](const std::string& path, int fd) { return connector_->OnNewConnection(path, fd); },
          [this](const std::string& path) { connector_->OnRequestDisconnection(path); },
          [this] { connector_->OnProfileReleased(); },
          [this](const std::string& sender, const std::string& method) {
            // Said once per client, however often other programs call.
            if (foreignCallerTold_ || !notice_) return;
            foreignCallerTold_ = true;
            notice_("refused a Bluetooth call (" + method + ") from " + sender +
                    ", which is not bluetoothd: another program on this computer tried to hand "
                    "Tolvane a connection or drop one");
          }})) {
  // Shared by the calls whose callbacks use this object, so one cancel in the destructor covers
  // them all.
  cancellable_ = g_cancellable_new();
}

// The order matters. Stop needs the connector and the bus alive; the cancel, the unsubscribing and
// the unwatching then cut off the callbacks; the profile goes before the connector because its
// handlers call into it; the bus reference is dropped after all of them.
BluezClient::~BluezClient() {
  Stop();
  g_cancellable_cancel(cancellable_);
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  profile_.reset();
  connector_.reset();
  if (bus_ != nullptr) g_object_unref(bus_);
  g_object_unref(cancellable_);
}

// Returns at once; the outcome arrives in OnBus when the main context runs.
void BluezClient::Start() {
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, &BluezClient::OnBus, this);
}

void BluezClient::OnBus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // A cancelled call means the client is being or has been destroyed, so `self` is only cast
    // once that is ruled out.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      auto* client = static_cast<BluezClient*>(self);
      client->busError_ = DbusErrorText(error);
      client->absentKnown_ = true;
      // No system bus, no bluetoothd to reach: said as such for a chosen Bluetooth port.
      client->connector_->OnBluezVanished();
    }
    g_error_free(error);
    return;
  }
  auto* client = static_cast<BluezClient*>(self);
  // The reference from g_bus_get_finish is kept here and released by the destructor.
  client->bus_ = bus;
  // GLib ends the process when a connection from g_bus_get closes, unless this is turned off.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  std::string why;
  client->profileExported_ = client->profile_->Export(bus, &why);
  // Subscribed before the watch can ask for the object list, so that a change following the list
  // is not missed.
  client->Subscribe();
  // GLib reports the present state first, so one of the two handlers runs even if the daemon never
  // starts or stops later.
  client->watch_ = g_bus_watch_name_on_connection(bus, kBluez, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &BluezClient::OnAppeared,
                                                  &BluezClient::OnVanished, client, nullptr);
}

void BluezClient::Subscribe() {
  // The null path takes the signal from every object of the daemon, since devices and adapters
  // each have their own.
  const auto add = [this](const char* interface, const char* member) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, kBluez, interface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &BluezClient::OnSignal, this, nullptr));
  };
  add("org.freedesktop.DBus.ObjectManager", "InterfacesAdded");
  add("org.freedesktop.DBus.ObjectManager", "InterfacesRemoved");
  add("org.freedesktop.DBus.Properties", "PropertiesChanged");
}

void BluezClient::OnAppeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                             gpointer self) {
  auto* client = static_cast<BluezClient*>(self);
  // Before anything is registered with it: its calls to the profile are taken from now on.
  client->profile_->SetBluezOwner(owner);
  // GLib turns a reply of any other type into an error, so OnObjects can load what it receives
  // without checking its shape.
  g_dbus_connection_call(bus, kBluez, "/", "org.freedesktop.DBus.ObjectManager",
                         "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, client->cancellable_,
                         &BluezClient::OnObjects, client);
}

// Also runs at the start when the daemon is not there. The store is emptied before the connector
// is told, so that it finds no devices of the daemon that left.
void BluezClient::OnVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* client = static_cast<BluezClient*>(self);
  client->profile_->SetBluezOwner({});
  client->objects_.Clear();
  client->objectsKnown_ = false;
  client->absentKnown_ = true;
  client->connector_->OnBluezVanished();
}

void BluezClient::OnObjects(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // Read before the error is freed. On a cancel the client may no longer exist, so nothing of it
    // may be touched.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;
    // Ends WaitForObjects, which would otherwise sleep until its time-out.
    static_cast<BluezClient*>(self)->absentKnown_ = true;
    return;
  }
  auto* client = static_cast<BluezClient*>(self);
  // Loaded before the connector hears of it, so that its first look at the store already finds the
  // devices.
  client->objects_.Load(reply);
  g_variant_unref(reply);
  client->objectsKnown_ = true;
  client->absentKnown_ = false;
  client->connector_->OnBluezAppeared();
}

void BluezClient::OnSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                           const gchar* signal, GVariant* parameters, gpointer self) {
  auto* client = static_cast<BluezClient*>(self);
  // Each branch checks the type first, because g_variant_get must not be given a format that does
  // not fit. In the formats "&" borrows a string from `parameters`, while "@" hands over a
  // reference that has to be released.
  const std::string name = signal;
  if (name == "InterfacesAdded" &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
    const gchar* object = nullptr;
    GVariant* interfaces = nullptr;
    g_variant_get(parameters, "(&o@a{sa{sv}})", &object, &interfaces);
    client->objects_.AddInterfaces(object, interfaces);
    g_variant_unref(interfaces);
  } else if (name == "InterfacesRemoved" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) {
    const gchar* object = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(&o@as)", &object, &names);
    client->objects_.RemoveInterfaces(object, names);
    g_variant_unref(names);
  } else if (name == "PropertiesChanged" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    GVariant* invalidated = nullptr;
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
    // This signal's arguments do not name the object, so the path it was sent from does; the other
    // two carry theirs as an argument.
    client->objects_.ChangeProperties(path, interface, changed, invalidated);
    g_variant_unref(changed);
    g_variant_unref(invalidated);
  }
}

void BluezClient::WaitForObjects(int timeoutMs) {
  // Only --list-ports, which prints and exits before any loop of the program runs: BlueZ's
  // answers are events of the default context, so it is run here, sleeping in poll() until an
  // answer or the time-out source wakes it.
  bool timedOut = false;
  const guint timeout = g_timeout_add(
      static_cast<guint>(timeoutMs),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (!objectsKnown_ && !absentKnown_ && !timedOut) g_main_context_iteration(nullptr, TRUE);
  // A source that fired has removed itself. One still pending must go now, because it points at a
  // local variable of this function.
  if (!timedOut) g_source_remove(timeout);
}

// Without a bus nothing was ever sent, so there is nothing to take back. The destructor calls this
// too, so it may run twice.
void BluezClient::Stop() {
  if (bus_ == nullptr) return;
  connector_->Choose({});
  // Queued calls (the unregistration) leave before the process does.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Goes from the outermost cause inwards: without a bus or a running daemon one line says so and
// the rest is left out.
std::vector<std::string> BluezClient::AdapterLines() const {
  std::vector<std::string> lines;
  if (!busError_.empty()) {
    lines.push_back("Bluetooth: no system bus (" + busError_ + ")");
    return lines;
  }
  if (!connector_->BluezRunning()) {
    lines.push_back("Bluetooth: " + BluezReasonText(BluezReason::NotRunning) + "; " +
                    BluezReasonFix(BluezReason::NotRunning));
    return lines;
  }
  if (objects_.Adapters().empty()) {
    lines.push_back("Bluetooth: " + BluezReasonText(BluezReason::NoAdapter));
  }
  for (const auto& [path, adapter] : objects_.Adapters()) {
    // "/org/bluez/hci0" gives "hci0"; a path without a slash would be kept whole, as npos + 1 is
    // 0.
    const std::string name = path.substr(path.rfind('/') + 1);
    lines.push_back("this computer's Bluetooth address: " + adapter.address + " (" + name + ", " +
                    (adapter.powered ? "on" : "off") + ")");
  }
  for (const BluetoothPort& port : objects_.Ports()) {
    if (!objects_.LegacyPairing(port.address)) continue;
    lines.push_back((port.alias.empty() ? port.address : port.alias + " (" + port.address + ")") +
                    ": paired with a PIN (legacy pairing), weaker than Secure Simple Pairing; "
                    "pair it again that way (see the scanner's manual)");
  }
  return lines;
}

// The outcome comes back through OnProfileRegistered, with name and message both empty on success.
// Without a bus no call is made and no answer follows.
void BluezClient::RegisterProfile() {
  if (bus_ == nullptr) return;
  g_dbus_connection_call(
      bus_, kBluez, "/org/bluez", "org.bluez.ProfileManager1", "RegisterProfile",
      BluezProfile::RegisterArguments(), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        std::string name, message;
        if (reply != nullptr) {
          g_variant_unref(reply);
        } else {
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          SplitError(error, name, message);
          g_error_free(error);
          // Returns before the cast below, since the client may be gone.
          if (cancelled) return;
        }
        static_cast<BluezClient*>(self)->connector_->OnProfileRegistered(name, message);
      },
      this);
}

void BluezClient::UnregisterProfile() {
  if (bus_ == nullptr) return;
  // Sent without the cancellable, so the destructor's cancel does not withdraw it; Stop's flush
  // gets it onto the bus.
  g_dbus_connection_call(bus_, kBluez, "/org/bluez", "org.bluez.ProfileManager1",
                         "UnregisterProfile", g_variant_new("(o)", PROFILE_OBJECT_PATH), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void BluezClient::ConnectProfile(const std::string& devicePath) {
  if (bus_ == nullptr) return;
  // Asynchronous, always: bluetoothd calls NewConnection on us before it answers.
  g_dbus_connection_call(
      bus_, kBluez, devicePath.c_str(), "org.bluez.Device1", "ConnectProfile",
      g_variant_new("(s)", SERIAL_PORT_UUID), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership first, so that the cancelled path frees the context as well.
        std::unique_ptr<CallContext> context(static_cast<CallContext*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        std::string name, message;
        if (reply != nullptr) {
          g_variant_unref(reply);
        } else {
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          SplitError(error, name, message);
          g_error_free(error);
          if (cancelled) return;
        }
        // The reply does not say which device it was for, so the path saved with the call is
        // passed along.
        context->client->connector_->OnConnectProfileDone(context->devicePath, name, message);
      },
      new CallContext{this, devicePath});
}

void BluezClient::DisconnectProfile(const std::string& devicePath) {
  if (bus_ == nullptr) return;
  // The answer does not matter: the link is gone either way once bluetoothd is done.
  g_dbus_connection_call(bus_, kBluez, devicePath.c_str(), "org.bluez.Device1", "DisconnectProfile",
                         g_variant_new("(s)", SERIAL_PORT_UUID), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, nullptr, nullptr, nullptr);
}

// Runs ConnectRfcomm on a worker thread, so that the main loop keeps turning while it connects.
// The first function below is called back on the main context and hands the connector either the
// descriptor or -1 with the errno.
void BluezClient::ConnectOwnSocket(const std::string& local, const std::string& remote) {
  GTask* task = g_task_new(
      nullptr, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer self) {
        GTask* t = G_TASK(result);
        auto* job = static_cast<SocketJob*>(g_task_get_task_data(t));
        GError* error = nullptr;
        // Gives -1 when the worker returned an error. The task owns the descriptor no longer, so
        // each path below has to close it or pass it on.
        const gssize fd = g_task_propagate_int(t, &error);
        // Cancelled: the client is gone, and so is anyone who wanted the socket.
        if (g_cancellable_is_cancelled(g_task_get_cancellable(t))) {
          if (error != nullptr) g_error_free(error);
          if (fd >= 0) ::close(static_cast<int>(fd));
          return;
        }
        const int code = error != nullptr ? error->code : 0;
        if (error != nullptr) g_error_free(error);
        static_cast<BluezClient*>(self)->connector_->OnOwnSocketDone(
            job->remote, fd >= 0 ? static_cast<int>(fd) : -1, code);
      },
      this);
  // The socket is ours to close whatever happens: never let a cancel drop it on the floor.
  g_task_set_check_cancellable(task, FALSE);
  // The job belongs to the task and is freed with it, so its addresses are still valid in the
  // callback.
  g_task_set_task_data(task, new SocketJob{local, remote},
                       [](gpointer job) { delete static_cast<SocketJob*>(job); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<SocketJob*>(data);
    int error = 0;
    const int fd = ConnectRfcomm(job->local, job->remote, &error);
    if (fd >= 0) {
      g_task_return_int(t, fd);
    } else {
      // The errno travels as the error's code.
      g_task_return_new_error(t, g_quark_from_static_string("tolvane-errno"), error, "%s",
                              g_strerror(error));
    }
  });
  // The running task holds its own reference; only the one from g_task_new is given up here.
  g_object_unref(task);
}

}  // namespace tolvane
