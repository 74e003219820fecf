/*
 * Answers the org.bluez calls of a client and in turn calls the client's profile object, handing
 * it one end of a fresh socket pair. The constructor exports the objects at once, but the name
 * org.bluez is taken only in Own(). Incoming methods arrive in OnCall, where RegisterProfile
 * stores the caller's unique name and object path; HandOver later sends NewConnection to exactly
 * that target. ConnectProfile gives its open invocation to HandOver, so its reply leaves from the
 * callback of NewConnection. Those callbacks need the GLib loop to turn, and what they learn
 * gathers in public vectors for the tests to read.
 */
#include "fake_bluez.h"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvane::testing {
namespace {

// The constructor picks interfaces by position (0 object manager, 1 profile manager, 2 device), so
// a new one belongs at the end. GDBus checks a call's arguments against these signatures before
// OnCall sees it, which is why OnCall can read an object path without checking its type.
constexpr char kXml[] =
    "<node>"
    "<interface name='org.freedesktop.DBus.ObjectManager'>"
    " <method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>"
    "</interface>"
    "<interface name='org.bluez.ProfileManager1'>"
    " <method name='RegisterProfile'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
    "  <arg type='a{sv}' direction='in'/></method>"
    " <method name='UnregisterProfile'><arg type='o' direction='in'/></method>"
    "</interface>"
    "<interface name='org.bluez.Device1'>"
    " <method name='ConnectProfile'><arg type='s' direction='in'/></method>"
    " <method name='DisconnectProfile'><arg type='s' direction='in'/></method>"
    "</interface>"
    "</node>";

// Travels through the asynchronous NewConnection call as its user data; the callback deletes it on
// every path. `fake` may be used only once the callback knows that it was not cancelled.
struct HandOverCall {
  FakeBluez* fake;
  GDBusMethodInvocation* reply;  // ConnectProfile waiting for the hand-over; may be null
};

}  // namespace

FakeBluez::FakeBluez(const std::string& busAddress) {
  bus_ = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&FakeBluez::OnCall, nullptr, nullptr, {}};
  const auto add = [&](const char* path, int interface) {
    registrations_.push_back(g_dbus_connection_register_object(
        bus_, path, node->interfaces[interface], &vtable, this, nullptr, nullptr));
  };
  add("/", 0);
  add("/org/bluez", 1);
  add(kFakeGunPath, 2);
  add(kFakePhonePath, 2);
  // Each registration keeps its own reference to its interface description, so the parsed tree can
  // go now.
  g_dbus_node_info_unref(node);
  cancellable_ = g_cancellable_new();
}

FakeBluez::~FakeBluez() {
  // Answers still on their way must not reach a fake that is gone (the next test's loop
  // would deliver them).
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  // The registrations carry `this` as user data, so they go before the object does. Unreferencing
  // the connection alone would not be enough, as a call still under way holds a reference to it
  // too.
  for (guint id : registrations_) g_dbus_connection_unregister_object(bus_, id);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  if (scannerEnd >= 0) ::close(scannerEnd);
  if (callerEnd >= 0) ::close(callerEnd);
}

// Blocking is possible here because the bus daemon answers, not the code under test, which shares
// this thread's loop and could not run meanwhile.
void FakeBluez::Own() {
  GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", "org.bluez", 4u), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
}

void FakeBluez::Disown() {
  GVariant* r = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", "org.bluez"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
  profileOwner_.clear();  // a stopped bluetoothd forgets every registration
}

// The reply to GetManagedObjects, written as GVariant text and parsed on each call. Only the
// adapter's Powered follows the fake's state; the rest is constant, so a change sent with
// SetDeviceProperty (say Connected to true) does not show up in a later reply.
GVariant* FakeBluez::Objects() const {
  const std::string text =
      std::string(
          "{'/org/bluez/hci0': {'org.bluez.Adapter1': {'Address': <'00:AA:01:00:00:00'>, "
          "'Powered': <") +
      (powered_ ? "true" : "false") + ">}}, '" + kFakeGunPath +
      "': {'org.bluez.Device1': {'Address': <'00:AA:BB:CC:DD:EE'>, 'Alias': <'Scan Gun 7'>, "
      "'Adapter': <objectpath '/org/bluez/hci0'>, 'Paired': <true>, 'Connected': <false>, "
      "'UUIDs': <['00001101-0000-1000-8000-00805f9b34fb']>}}, '" +
      kFakePhonePath +
      "': {'org.bluez.Device1': {'Address': <'00:11:22:33:44:55'>, 'Alias': <'Phone'>, "
      "'Adapter': <objectpath '/org/bluez/hci0'>, 'Paired': <true>, "
      "'UUIDs': <['00001101-0000-1000-8000-00805f9b34fb']>}}}";
  GVariant* v =
      g_variant_parse(G_VARIANT_TYPE("a{oa{sa{sv}}}"), text.c_str(), nullptr, nullptr, nullptr);
  // A D-Bus reply body is a tuple of its out arguments, even when there is just one.
  return g_variant_new_tuple(&v, 1);
}

void FakeBluez::SetPowered(bool powered) {
  // Stored before the signal goes out, so that a client which asks for the objects on hearing it
  // gets the same value.
  powered_ = powered;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "Powered", g_variant_new_boolean(powered));
  g_dbus_connection_emit_signal(
      bus_, nullptr, "/org/bluez/hci0", "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", "org.bluez.Adapter1", &changed, nullptr), nullptr);
}

// Sends NewConnection to the registered profile and keeps the other socket end in scannerEnd. A
// profile must be registered first, since the destination and path come from RegisterProfile. A
// non-null `reply` is the ConnectProfile call to be answered afterwards; this function takes over
// the duty to answer or release it.
void FakeBluez::HandOver(const std::string& devicePath, GDBusMethodInvocation* reply) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  GUnixFDList* list = g_unix_fd_list_new();
  // The list stores a duplicate of the descriptor, so our copy is closed right after. If it stayed
  // open, the test's end would not see end-of-file when the client closes its side.
  g_unix_fd_list_append(list, fds[0], nullptr);
  ::close(fds[0]);
  // Closing the old test end hangs up the previous link, so a second hand-over looks to the client
  // like the first peer leaving.
  if (scannerEnd >= 0) ::close(scannerEnd);
  scannerEnd = fds[1];
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call_with_unix_fd_list(
      bus_, profileOwner_.c_str(), profilePath_.c_str(), "org.bluez.Profile1", "NewConnection",
      g_variant_new("(oha{sv})", devicePath.c_str(), 0, &props), nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, list, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<HandOverCall*>(data);
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                      nullptr, result, &error);
        // Must come before any use of call->fake, because the destructor cancels and the fake may
        // already be gone. The waiting invocation is then released without an answer, as answering
        // is what would otherwise consume its reference.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          if (call->reply != nullptr) g_object_unref(call->reply);
          delete call;
          return;
        }
        if (r != nullptr) {
          call->fake->newConnectionAnswers.push_back("ok");
          g_variant_unref(r);
        } else {
          // An error returned by the profile has a D-Bus name, such as org.bluez.Error.Rejected,
          // and that is recorded. Where there is no such name the message text takes its place.
          gchar* name = g_dbus_error_get_remote_error(error);
          call->fake->newConnectionAnswers.push_back(name ? name : error->message);
          g_free(name);
          g_error_free(error);
        }
        // bluetoothd answers ConnectProfile only after NewConnection returned.
        if (call->reply != nullptr) g_dbus_method_invocation_return_value(call->reply, nullptr);
        delete call;
      },
      new HandOverCall{this, reply});
  g_object_unref(list);
}

void FakeBluez::DialInFromPhone() {
  HandOver(kFakePhonePath, nullptr);
}

void FakeBluez::DialIn(const std::string& path) {
  HandOver(path, nullptr);
}

void FakeBluez::SetDeviceProperty(const std::string& path, const char* name, GVariant* value) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", name, value);
  g_dbus_connection_emit_signal(
      bus_, nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", "org.bluez.Device1", &changed, nullptr), nullptr);
}

// Unlike HandOver, this goes to whichever client is named, at a fixed object path, and needs no
// registration. Its socket end is kept apart in callerEnd, so a stray call leaves the link in
// scannerEnd untouched. A method other than the two handled below is sent without arguments.
void FakeBluez::CallProfile(const std::string& client, const std::string& method,
                            const std::string& devicePath) {
  GUnixFDList* list = nullptr;
  GVariant* arguments = nullptr;
  if (method == "NewConnection") {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    list = g_unix_fd_list_new();
    g_unix_fd_list_append(list, fds[0], nullptr);
    ::close(fds[0]);
    if (callerEnd >= 0) ::close(callerEnd);
    callerEnd = fds[1];
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    arguments = g_variant_new("(oha{sv})", devicePath.c_str(), 0, &props);
  } else if (method == "RequestDisconnection") {
    arguments = g_variant_new("(o)", devicePath.c_str());
  }
  g_dbus_connection_call_with_unix_fd_list(
      bus_, client.c_str(), "/org/tolvane/serial_port", "org.bluez.Profile1", method.c_str(),
      arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, list, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                      nullptr, result, &error);
        // Returns before `self` is touched, since a cancelled call may outlive the fake.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        auto* fake = static_cast<FakeBluez*>(self);
        if (r != nullptr) {
          fake->profileAnswers.push_back("ok");
          g_variant_unref(r);
        } else {
          gchar* name = g_dbus_error_get_remote_error(error);
          fake->profileAnswers.push_back(name ? name : error->message);
          g_free(name);
          g_error_free(error);
        }
      },
      this);
  if (list != nullptr) g_object_unref(list);
}

// Serves all the exported objects, telling methods apart by name and devices by `path`. Each
// invocation must be answered exactly once: branches that answer it themselves or pass it on
// return early, and the others fall through to the empty reply at the end.
void FakeBluez::OnCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer self) {
  auto* fake = static_cast<FakeBluez*>(self);
  const std::string name = method;
  if (name == "GetManagedObjects") {
    g_dbus_method_invocation_return_value(invocation, fake->Objects());
    return;
  }
  if (name == "RegisterProfile") {
    fake->calls.push_back("RegisterProfile");
    // One registration at a time, whoever asks: a second RegisterProfile is refused, even from the
    // same client, until UnregisterProfile or Disown clears the owner. The attempt is in `calls`
    // either way.
    if (fake->profileHeld || !fake->profileOwner_.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.NotPermitted",
                                                 "UUID already registered");
      return;
    }
    const gchar* object = nullptr;
    // "&o" lends a pointer into `parameters`, so the path is copied into a string below before the
    // call ends.
    g_variant_get_child(parameters, 0, "&o", &object);
    fake->profileOwner_ = sender;
    fake->profilePath_ = object;
  } else if (name == "UnregisterProfile") {
    fake->calls.push_back("UnregisterProfile");
    fake->profileOwner_.clear();
  } else if (name == "ConnectProfile") {
    fake->calls.push_back(std::string("ConnectProfile ") + path);
    if (!fake->connectError.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, fake->connectError.c_str(),
                                                 fake->connectMessage.c_str());
      return;
    }
    // No answer yet: the invocation now belongs to HandOver, and falling through would answer it
    // twice.
    fake->HandOver(path, invocation);
    return;
  } else if (name == "DisconnectProfile") {
    fake->calls.push_back(std::string("DisconnectProfile ") + path);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace tolvane::testing
