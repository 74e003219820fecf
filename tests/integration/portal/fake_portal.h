// A RemoteDesktop portal of the tests' own, served with GDBus from a thread of its own on the
// test's private session bus, scripted per case and recording every call it gets.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {

enum class StartAnswer {
  Grant,       // response 0, devices = keyboard, the script's token
  NoKeyboard,  // response 0, devices = pointer only
  Refuse,      // response 1
  Error,       // response 2
  Hold,        // no answer until AnswerStart
};

struct PortalScript {
  guint32 version = 2;
  bool remoteDesktop = true;  // the RemoteDesktop interface is exported at all
  bool registry = true;
  std::string registerError;  // Register answers with this portal error text
  StartAnswer start = StartAnswer::Grant;
  std::string newToken = "grant-1";  // the restore_token of a grant; empty: none
  std::string silent;                // a method that never replies
  std::string unanswered;            // a request method that replies but never sends Response
  std::string failing;               // a method that replies with a D-Bus error "it broke"
  guint32 requestResponse = 0;       // the Response code of CreateSession and SelectDevices
  // Requests answered on paths of the portal's own choosing, a while after the reply, as
  // portals did before handles could be predicted.
  bool unpredictableHandles = false;
};

struct PortalCall {
  std::string path;
  std::string interface;
  std::string member;
  GVariant* parameters = nullptr;  // owned; immutable, so safe to read from any thread
};

class FakePortal {
 public:
  explicit FakePortal(PortalScript script);
  ~FakePortal();

  // Copies of the calls received so far (their parameters referenced anew).
  std::vector<PortalCall> Calls();
  static void Free(std::vector<PortalCall>& calls);
  // Waits up to a second for a call of `member`; the count seen.
  size_t WaitForCall(const std::string& member, size_t count = 1);

  void AnswerStart(guint32 response, const std::string& token, guint32 devices = 1);
  // From now on, CreateSession and SelectDevices answer with this code (GNOME's 2 while the
  // screen is locked, 0 after the unlock).
  void SetRequestResponse(guint32 response) { requestResponse_ = response; }
  void CloseSession();
  void ReleaseName();
  // The test's end of the last ConnectToEIS socket pair, or -1.
  int TakeEisPeer();

 private:
  void Run();
  void Emit(const std::string& path, const char* interface, const char* member, GVariant* args);
  void EmitNow(const std::string& path, const char* interface, const char* member, GVariant* args);
  void Respond(const std::string& path, guint32 response, GVariant* results);
  static void OnMethod(GDBusConnection*, const char* sender, const char* path,
                       const char* interface, const char* method, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* OnGetProperty(GDBusConnection*, const char*, const char* path,
                                 const char* interface, const char* property, GError**,
                                 gpointer data);
  void Record(const char* path, const char* interface, const char* member, GVariant* parameters);

  PortalScript script_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool up_ = false;
  std::vector<PortalCall> calls_;
  std::vector<GDBusMethodInvocation*> held_;
  std::vector<guint> objects_;
  std::string client_;
  std::string session_;
  std::string startRequest_;
  int eisPeer_ = -1;
  bool eisHandedOut_ = false;
  std::atomic<guint32> requestResponse_;
};

}  // namespace tolvane::testing
