// BlueZ over GDBus on GLib's default context: the adapters and devices kept from
// GetManagedObjects and the ObjectManager and PropertiesChanged signals, the profile object,
// and the connector's calls, every one asynchronous. Knows when org.bluez comes and goes
// (a restarted bluetoothd forgets our profile: it is registered again and the objects read
// again).
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluez/bluez_connector.h"
#include "platform/bluez/bluez_objects.h"
#include "platform/bluez/bluez_profile.h"
#include "platform/posix/serial/port_map.h"

namespace tolvane {

class BluezClient : public BluetoothPortSource, public BluezCalls {
 public:
  // notice: lines for the user that belong to no port's status (a refused caller, the
  // profile held elsewhere), each said once.
  explicit BluezClient(std::function<void(const std::string&)> notice);
  ~BluezClient() override;
  BluezClient(const BluezClient&) = delete;
  BluezClient& operator=(const BluezClient&) = delete;

  // Connects to the system bus and starts watching org.bluez; answers arrive later through
  // GLib's default context.
  void Start();
  // Serves GLib's default context until BlueZ's objects are known or BlueZ is known to be
  // absent, at most timeoutMs: for the one-shot --list-ports, never in the running program.
  void WaitForObjects(int timeoutMs);
  // Unregisters the profile and sends what is queued, for a clean exit.
  void Stop();

  BluezConnector& Connector() { return *connector_; }
  const BluezObjects& Objects() const { return objects_; }

  // BluetoothPortSource
  std::vector<BluetoothPort> BluetoothPorts() const override { return objects_.Ports(); }
  std::vector<std::string> AdapterLines() const override;

  // BluezCalls: for the connector only.
  void RegisterProfile() override;
  void UnregisterProfile() override;
  void ConnectProfile(const std::string& devicePath) override;
  void DisconnectProfile(const std::string& devicePath) override;
  void ConnectOwnSocket(const std::string& local, const std::string& remote) override;

 private:
  static void OnBus(GObject*, GAsyncResult* result, gpointer self);
  static void OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void OnVanished(GDBusConnection*, const gchar*, gpointer self);
  static void OnObjects(GObject*, GAsyncResult* result, gpointer self);
  static void OnSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                       const gchar* signal, GVariant* parameters, gpointer self);
  void Subscribe();

  std::function<void(const std::string&)> notice_;
  BluezObjects objects_;
  std::unique_ptr<BluezConnector> connector_;
  std::unique_ptr<BluezProfile> profile_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string busError_;
  guint watch_ = 0;
  std::vector<guint> subscriptions_;
  bool objectsKnown_ = false;
  bool absentKnown_ = false;
  bool profileExported_ = false;
  bool foreignCallerTold_ = false;
};

}  // namespace tolvane
