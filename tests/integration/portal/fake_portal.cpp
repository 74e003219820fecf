/*
 * Plays the desktop's portal on the session bus from a thread with its own main context, loop and
 * connection. A method call reaches OnMethod, which records it and then holds, fails or answers it
 * as the script says; a request method's Response goes out through Respond or AnswerStart and
 * Emit, ahead of the reply naming the request path. The test's thread steers with AnswerStart,
 * CloseSession and ReleaseName and reads back the recorded calls. What both threads touch, such as
 * calls_, client_ and the stored paths, is guarded by mutex_, while held_, objects_ and
 * eisHandedOut_ stay with the server's thread.
 */
#include "fake_portal.h"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tolvane::testing {

namespace {

constexpr char kBusName[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";

// Run and OnMethod pick the interfaces by position (0 RemoteDesktop, 1 Registry, 2 Session), so a
// new one belongs at the end. GDBus checks a call's argument types against this before OnMethod
// sees it. Request is not listed because its Response is just a signal, which needs no exported
// object.
constexpr char kPortalXml[] = R"(<node>
  <interface name='org.freedesktop.portal.RemoteDesktop'>
    <method name='CreateSession'>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='SelectDevices'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='o' direction='out'/>
    </method>
    <method name='Start'>
      <arg type='o' direction='in'/><arg type='s' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='ConnectToEIS'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='h' direction='out'/>
    </method>
    <property name='version' type='u' access='read'/>
  </interface>
  <interface name='org.freedesktop.host.portal.Registry'>
    <method name='Register'>
      <arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>
    </method>
  </interface>
  <interface name='org.freedesktop.portal.Session'>
    <method name='Close'/>
    <signal name='Closed'><arg type='a{sv}'/></signal>
  </interface>
</node>)";

// Turns a unique bus name into the form used in handle paths: ":1.42" gives "1_42". A client that
// predicts its request path does the same, so the two must agree.
std::string SenderPart(const std::string& sender) {
  std::string part = sender.substr(sender[0] == ':' ? 1 : 0);
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

std::string Option(GVariant* options, const char* key) {
  const char* value = nullptr;
  if (!g_variant_lookup(options, key, "&s", &value)) return "";
  return value;
}

// The entry type is spelled out because there is no child to infer it from. The result is floating
// and is taken over by the g_variant_new call it is put into.
GVariant* EmptyResults() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

}  // namespace

// requestResponse_ reads script_, not the parameter, which has been moved from by then. The thread
// starts in the body, once the mutex and condition it uses are constructed, and the wait ends only
// when the bus name is owned.
FakePortal::FakePortal(PortalScript script)
    : script_(std::move(script)), requestResponse_(script_.requestResponse) {
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return up_; });
}

FakePortal::~FakePortal() {
  g_main_loop_quit(loop_);
  thread_.join();
  // The server's thread has been joined, so no lock is needed from here on. eisPeer_ is still open
  // only if no test took it.
  Free(calls_);
  if (eisPeer_ >= 0) close(eisPeer_);
}

void FakePortal::Run() {
  context_ = g_main_context_new();
  // Pushed before objects are registered: GDBus delivers their calls to the context that is the
  // thread's default at registration.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  bus_ = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  node_ = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  GDBusNodeInfo* node = node_;
  static const GDBusInterfaceVTable vtable = {OnMethod, OnGetProperty, nullptr, {}};
  if (script_.remoteDesktop) {
    objects_.push_back(g_dbus_connection_register_object(bus_, kPath, node->interfaces[0], &vtable,
                                                         this, nullptr, nullptr));
  }
  if (script_.registry) {
    objects_.push_back(g_dbus_connection_register_object(bus_, kPath, node->interfaces[1], &vtable,
                                                         this, nullptr, nullptr));
  }
  // Asked for after the objects are in place, so whoever sees the name finds them. Flag 4 means do
  // not queue: if another connection still owns the name, the reply is not 1 (primary owner) and
  // g_error aborts the test program.
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kBusName, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
  }
  if (result != 1) g_error("the fake portal could not own %s", kBusName);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    up_ = true;
  }
  ready_.notify_all();
  g_main_loop_run(loop_);

  // An invocation must be finished to be freed, and this has to happen while the connection is
  // still open.
  for (GDBusMethodInvocation* held : held_) {
    g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "gone");
  }
  for (guint id : objects_) g_dbus_connection_unregister_object(bus_, id);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  // Whatever the closing left queued (GDBus's own idle sources) is run before the context goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void FakePortal::Record(const char* path, const char* interface, const char* member,
                        GVariant* parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({path, interface, member, g_variant_ref(parameters)});
}

// PortalCall does not release its parameters itself, so the copy takes a reference per call and
// the caller must hand the vector to Free.
std::vector<PortalCall> FakePortal::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PortalCall> copy = calls_;
  for (PortalCall& call : copy) g_variant_ref(call.parameters);
  return copy;
}

void FakePortal::Free(std::vector<PortalCall>& calls) {
  for (PortalCall& call : calls) g_variant_unref(call.parameters);
  calls.clear();
}

// Counts at least once, then every 5 ms. The result may exceed `count`, so a test comparing it
// with 1 also notices a second call that has already come in.
size_t FakePortal::WaitForCall(const std::string& member, size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  size_t seen = 0;
  do {
    seen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const PortalCall& call : calls_) seen += call.member == member;
    }
    if (seen >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return seen;
}

namespace {

// Holds copies, since the path and names passed to Emit may be gone when the timer fires 100 ms
// later.
struct LateSignal {
  FakePortal* portal;
  std::string path;
  std::string interface;
  std::string member;
  GVariant* args;
};

}  // namespace

void FakePortal::Emit(const std::string& path, const char* interface, const char* member,
                      GVariant* args) {
  if (script_.unpredictableHandles && std::string(member) == "Response") {
    // After the reply has surely been read: the client can only follow the path it names.
    auto* late = new LateSignal{this, path, interface, member, g_variant_ref_sink(args)};
    GSource* timer = g_timeout_source_new(100);
    g_source_set_callback(
        timer,
        [](gpointer data) {
          auto* late = static_cast<LateSignal*>(data);
          late->portal->EmitNow(late->path, late->interface.c_str(), late->member.c_str(),
                                late->args);
          return G_SOURCE_REMOVE;
        },
        late,
        [](gpointer data) {
          // Runs when the source is destroyed, whether it fired or its context went first, so the
          // copy is freed exactly once.
          auto* late = static_cast<LateSignal*>(data);
          g_variant_unref(late->args);
          delete late;
        });
    g_source_attach(timer, context_);
    g_source_unref(timer);
    return;
  }
  EmitNow(path, interface, member, args);
}

// Sent to the last caller's unique name rather than broadcast. Floating args are used up by the
// emission; the late signal's were sunk before and remain its own to release.
void FakePortal::EmitNow(const std::string& path, const char* interface, const char* member,
                         GVariant* args) {
  std::string destination;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    destination = client_;
  }
  g_dbus_connection_emit_signal(bus_, destination.c_str(), path.c_str(), interface, member, args,
                                nullptr);
}

void FakePortal::Respond(const std::string& path, guint32 response, GVariant* results) {
  Emit(path, "org.freedesktop.portal.Request", "Response",
       g_variant_new("(u@a{sv})", response, results));
}

// Serves both the scripted answers and a test that answers a held Start itself. `devices` is a bit
// set, 1 for the keyboard and 2 for the pointer. A refusal carries devices 1 as well, so a client
// has to go by the response code.
void FakePortal::AnswerStart(guint32 response, const std::string& token, guint32 devices) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(devices));
  if (!token.empty()) {
    g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
  }
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = startRequest_;
  }
  Emit(path, "org.freedesktop.portal.Request", "Response",
       g_variant_new("(ua{sv})", response, &results));
}

// The session object stays exported, so this can be called again to send a second Closed.
void FakePortal::CloseSession() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = session_;
  }
  Emit(path, "org.freedesktop.portal.Session", "Closed", g_variant_new("(@a{sv})", EmptyResults()));
}

// Only the name goes; the connection and its objects stay. A client therefore sees the name lose
// its owner and gets no Closed signal.
void FakePortal::ReleaseName() {
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", kBusName), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

// Hands the descriptor over to the caller, who must close it; the -1 left behind keeps the
// destructor from closing it too.
int FakePortal::TakeEisPeer() {
  std::lock_guard<std::mutex> lock(mutex_);
  int fd = eisPeer_;
  eisPeer_ = -1;
  return fd;
}

GVariant* FakePortal::OnGetProperty(GDBusConnection*, const char*, const char* path,
                                    const char* interface, const char* property, GError**,
                                    gpointer data) {
  auto* self = static_cast<FakePortal*>(data);
  // Recorded as "Get version", so tests can check where the read falls among the method calls.
  self->Record(path, interface, std::string("Get ").append(property).c_str(),
               g_variant_new_string(property));
  return g_variant_new_uint32(self->script_.version);
}

void FakePortal::OnMethod(GDBusConnection*, const char* sender, const char* path,
                          const char* interface, const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakePortal*>(data);
  const PortalScript& script = self->script_;
  // Recorded before the script is consulted, so calls that are held or failed are counted too.
  self->Record(path, interface, method, parameters);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->client_ = sender;
  }
  std::string name = method;
  if (name == script.silent) {
    // Left unfinished, so the caller runs into its own time limit; Run finishes it at the end.
    self->held_.push_back(invocation);
    return;
  }
  if (name == script.failing) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               "it broke");
    return;
  }
  if (name == "Register") {
    if (!script.registerError.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 script.registerError.c_str());
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    return;
  }
  if (name == "Close") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "ConnectToEIS") {
    // The flag lasts as long as this portal: a new CreateSession does not clear it, so a test that
    // connects twice with success needs a second FakePortal.
    if (self->eisHandedOut_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 "one EIS connection per session");
      return;
    }
    self->eisHandedOut_ = true;
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&pair[0], 1);  // takes pair[0]
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->eisPeer_ >= 0) close(self->eisPeer_);
      self->eisPeer_ = pair[1];
    }
    // The 0 is an index into the descriptor list, not a descriptor.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                            fds);
    g_object_unref(fds);
    return;
  }
  // The request methods: the options are the last argument.
  GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
  std::string request =
      script.unpredictableHandles
          ? std::string(kPath) + "/request/elsewhere/" + Option(options, "handle_token")
          : std::string(kPath) + "/request/" + SenderPart(sender) + "/" +
                Option(options, "handle_token");
  // Start does not look at this; StartAnswer::Hold plays that part there.
  bool answer = name != script.unanswered;
  // The answer goes out before the reply, as a fast portal's may: only a client that
  // subscribed before calling sees it.
  if (name == "CreateSession") {
    std::string session = std::string(kPath) + "/session/" + SenderPart(sender) + "/" +
                          Option(options, "session_handle_token");
    static const GDBusInterfaceVTable vtable = {OnMethod, nullptr, nullptr, {}};
    self->objects_.push_back(g_dbus_connection_register_object(
        self->bus_, session.c_str(), self->node_->interfaces[2], &vtable, self, nullptr, nullptr));
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->session_ = session;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(session.c_str()));
    if (answer) {
      self->Respond(request, self->requestResponse_, g_variant_builder_end(&results));
    } else {
      g_variant_builder_clear(&results);
    }
  } else if (name == "SelectDevices") {
    if (answer) self->Respond(request, self->requestResponse_, EmptyResults());
  } else if (name == "Start") {
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Stored before the switch because AnswerStart reads it, now or, for Hold, when the test
      // calls it.
      self->startRequest_ = request;
    }
    switch (script.start) {
      case StartAnswer::Grant:
        self->AnswerStart(0, script.newToken);
        break;
      case StartAnswer::NoKeyboard:
        self->AnswerStart(0, script.newToken, 2);
        break;
      case StartAnswer::Refuse:
        self->AnswerStart(1, "");
        break;
      case StartAnswer::Error:
        self->AnswerStart(2, "");
        break;
      case StartAnswer::Hold:
        break;
    }
  }
  g_variant_unref(options);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
}

}  // namespace tolvane::testing
