// A bluetoothd of the tests' own: one adapter, a paired scanner and a paired phone, the
// profile manager and the devices' ConnectProfile/DisconnectProfile, on its own connection
// to the test's bus and served on the same GLib context as the code under test (every call
// it makes is asynchronous, as bluetoothd's are).
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

namespace tolvane::testing {

inline constexpr char kFakeGun[] = "00:AA:BB:CC:DD:EE";
inline constexpr char kFakeGunPath[] = "/org/bluez/hci0/dev_00_AA_BB_CC_DD_EE";
inline constexpr char kFakePhonePath[] = "/org/bluez/hci0/dev_00_11_22_33_44_55";

class FakeBluez {
 public:
  explicit FakeBluez(const std::string& busAddress);
  ~FakeBluez();

  // Takes or gives up the name org.bluez (bluetoothd starting or stopping).
  void Own();
  void Disown();
  // ConnectProfile's answer: empty = connect (hand a socket over), else this org.bluez error
  // name with `connectMessage`.
  std::string connectError;
  std::string connectMessage;
  // Another program holds the Serial Port profile: RegisterProfile is refused.
  bool profileHeld = false;
  // The phone calls the computer: NewConnection from the phone's path.
  void DialInFromPhone();
  // The device at `path` calls the computer.
  void DialIn(const std::string& path);
  void SetPowered(bool powered);
  // A Device1 property of `path` changes (PropertiesChanged); takes `value`'s floating ref.
  void SetDeviceProperty(const std::string& path, const char* name, GVariant* value);
  // Calls `method` of the profile object of `client` (a unique name) from this connection,
  // whether or not it owns org.bluez: NewConnection hands over a fresh socket whose other
  // end lands in callerEnd. The answer ("ok" or the error name) goes to profileAnswers.
  void CallProfile(const std::string& client, const std::string& method,
                   const std::string& devicePath);
  // The unique name that registered the profile (the program under test).
  const std::string& ProfileOwner() const { return profileOwner_; }
  std::vector<std::string> profileAnswers;
  int callerEnd = -1;

  // What was called, in order: "RegisterProfile", "ConnectProfile <path>", ...
  std::vector<std::string> calls;
  // NewConnection's answers: "ok" or the error name.
  std::vector<std::string> newConnectionAnswers;
  // The test's end of the socket last handed over, or -1.
  int scannerEnd = -1;

 private:
  static void OnCall(GDBusConnection*, const gchar* sender, const gchar* path,
                     const gchar* interface, const gchar* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer self);
  void HandOver(const std::string& devicePath, GDBusMethodInvocation* reply);
  GVariant* Objects() const;

  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::vector<guint> registrations_;
  std::string profileOwner_;
  std::string profilePath_;
  bool powered_ = true;
};

}  // namespace tolvane::testing
