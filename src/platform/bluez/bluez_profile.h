// Our org.bluez.Profile1 object: what bluetoothd calls when it hands over a connected socket
// (NewConnection), asks us to let one go (RequestDisconnection) or drops the registration
// (Release). Served on GLib's default context, so no call made from that context may wait
// for BlueZ: it would be waiting for itself.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace tolvane {

inline constexpr char PROFILE_OBJECT_PATH[] = "/org/tolvane/serial_port";

class BluezProfile {
 public:
  struct Handlers {
    // True: the socket was taken. False: it was refused (and closed by the handler).
    std::function<bool(const std::string& devicePath, int fd)> newConnection;
    std::function<void(const std::string& devicePath)> requestDisconnection;
    std::function<void()> release;
    // A call from anyone but org.bluez's current owner, answered AccessDenied and not acted on.
    std::function<void(const std::string& sender, const std::string& method)> foreignCaller;
  };

  explicit BluezProfile(Handlers handlers) : handlers_(std::move(handlers)) {}
  ~BluezProfile();
  BluezProfile(const BluezProfile&) = delete;
  BluezProfile& operator=(const BluezProfile&) = delete;

  // Puts the object on `bus`; false with the reason in *error.
  bool Export(GDBusConnection* bus, std::string* error);
  void Unexport();
  // The unique name that owns org.bluez now (empty: nobody). The system bus lets only root
  // call us at all; this keeps any other root process, and a bluetoothd that has since gone,
  // from handing us a socket or tearing a link down.
  void SetBluezOwner(std::string uniqueName) { bluezOwner_ = std::move(uniqueName); }

  // RegisterProfile's options: Role left out (both: we call slave-mode scanners, master-mode
  // ones call us), an authenticated link, no authorisation prompt, no automatic connects.
  static GVariant* RegisterArguments();

 private:
  static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);

  Handlers handlers_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::string bluezOwner_;
};

}  // namespace tolvane
