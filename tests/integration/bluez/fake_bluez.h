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
  void SetPowered(bool powered);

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
  std::vector<guint> registrations_;
  std::string profileOwner_;
  std::string profilePath_;
  bool powered_ = true;
};

}  // namespace tolvane::testing
