/*
 * Serves the D-Bus object through which bluetoothd delivers connected sockets. Export registers it
 * with GLib, after which incoming calls arrive in OnMethodCall, which checks the sender against
 * the name given to SetBluezOwner and passes accepted calls to the handlers. While no owner is
 * set, every call is refused, so the owner has to be known before bluetoothd calls.
 * RegisterArguments only builds the arguments for RegisterProfile; sending them is left to the
 * caller.
 */
#include "platform/bluez/bluez_profile.h"

#include <gio/gunixfdlist.h>

#include "platform/bluez/bluez_objects.h"

namespace tolvane {
namespace {

// GLib checks the arguments of incoming calls against these signatures before OnMethodCall runs,
// so the format strings there must change together with them.
constexpr char kIntrospection[] =
    "<node><interface name='org.bluez.Profile1'>"
    "<method name='Release'/>"
    "<method name='NewConnection'><arg type='o' direction='in'/>"
    "<arg type='h' direction='in'/><arg type='a{sv}' direction='in'/></method>"
    "<method name='RequestDisconnection'><arg type='o' direction='in'/></method>"
    "</interface></node>";

}  // namespace

// The registration holds a bare pointer to this object, so it has to end first.
BluezProfile::~BluezProfile() {
  Unexport();
}

bool BluezProfile::Export(GDBusConnection* bus, std::string* error) {
  // Lets a second Export move the object to another bus without leaving the old registration
  // behind.
  Unexport();
  GError* e = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &e);
  if (node == nullptr) {
    if (error) *error = e->message;
    g_error_free(e);
    return false;
  }
  static const GDBusInterfaceVTable vtable = {&BluezProfile::OnMethodCall, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus, PROFILE_OBJECT_PATH, node->interfaces[0],
                                                    &vtable, this, nullptr, &e);
  // The registration keeps its own reference to the interface description, so the node can go
  // whether or not it succeeded.
  g_dbus_node_info_unref(node);
  if (registration_ == 0) {
    if (error) *error = e->message;
    g_error_free(e);
    return false;
  }
  // Held so that Unexport can still use the connection after the caller has let it go. It is taken
  // only on success, so a failed Export leaves nothing to undo.
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  return true;
}

// Can be called repeatedly: both members are reset, and each step is skipped when there is nothing
// to release.
void BluezProfile::Unexport() {
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  registration_ = 0;
  if (bus_ != nullptr) g_object_unref(bus_);
  bus_ = nullptr;
}

// The result is a floating reference, which the D-Bus call it is passed to takes over. The path is
// the one Export registers, so the two cannot differ.
GVariant* BluezProfile::RegisterArguments() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "Name", g_variant_new_string("Tolvane"));
  g_variant_builder_add(&options, "{sv}", "RequireAuthentication", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "RequireAuthorization", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "AutoConnect", g_variant_new_boolean(FALSE));
  return g_variant_new("(osa{sv})", PROFILE_OBJECT_PATH, SERIAL_PORT_UUID, &options);
}

void BluezProfile::OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer self) {
  auto& profile = *static_cast<BluezProfile*>(self);
  const std::string name = method;
  const gchar* sender = g_dbus_method_invocation_get_sender(invocation);
  // The empty owner is tested by itself, so that a message without a sender cannot match it.
  if (profile.bluezOwner_.empty() || sender == nullptr || profile.bluezOwner_ != sender) {
    // A NewConnection's descriptor stays in the message, which closes it when it goes.
    if (profile.handlers_.foreignCaller) {
      profile.handlers_.foreignCaller(sender != nullptr ? sender : "", name);
    }
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.AccessDenied",
                                               "only bluetoothd (the owner of org.bluez) may call");
    return;
  }
  if (name == "NewConnection") {
    const gchar* device = nullptr;
    gint32 index = -1;
    GVariant* properties = nullptr;
    // The "h" argument is an index into the message's descriptor list, not a descriptor: 0 means
    // the first one attached. `device` is borrowed from parameters, but "@a{sv}" yields a
    // reference that must be dropped.
    g_variant_get(parameters, "(&oh@a{sv})", &device, &index, &properties);
    g_variant_unref(properties);
    GUnixFDList* fds =
        g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    // g_unix_fd_list_get gives a copy that is ours to close.
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    // Without a descriptor the handler is not asked and the call is rejected.
    const bool taken =
        fd >= 0 && profile.handlers_.newConnection && profile.handlers_.newConnection(device, fd);
    if (!taken) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.Rejected",
                                                 "not the chosen scanner");
      return;
    }
  } else if (name == "RequestDisconnection") {
    const gchar* device = nullptr;
    g_variant_get(parameters, "(&o)", &device);
    if (profile.handlers_.requestDisconnection) profile.handlers_.requestDisconnection(device);
  } else if (name == "Release") {
    if (profile.handlers_.release) profile.handlers_.release();
  }
  // The empty success reply for all accepted methods. An invocation is answered exactly once,
  // which is why the refusals above return early.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace tolvane
