#include "platform/portal/portal_dbus.h"

#include <atomic>

namespace tolvane {

namespace {

struct Waiter {
  bool answered = false;
  bool timedOut = false;
  PortalAnswer* answer = nullptr;
};

void OnResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* parameters, gpointer data) {
  auto* waiter = static_cast<Waiter*>(data);
  if (waiter->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(parameters, "(u@a{sv})", &waiter->answer->response, &waiter->answer->results);
  waiter->answered = true;
}

gboolean OnTimeout(gpointer data) {
  static_cast<Waiter*>(data)->timedOut = true;
  return G_SOURCE_REMOVE;
}

guint SubscribeResponse(GDBusConnection* bus, const std::string& path, Waiter* waiter) {
  return g_dbus_connection_signal_subscribe(bus, kPortalBusName, kPortalRequestInterface,
                                            "Response", path.c_str(), nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, waiter, nullptr);
}

// Tells the portal we stopped waiting, so that it can drop the request and its dialog.
void CloseRequest(GDBusConnection* bus, const std::string& path) {
  g_dbus_connection_call(bus, kPortalBusName, path.c_str(), kPortalRequestInterface, "Close",
                         nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                         nullptr);
}

}  // namespace

std::string NewPortalHandleToken() {
  static std::atomic<unsigned> counter{0};
  return "tolvane" + std::to_string(++counter);
}

std::string PortalRequestPath(GDBusConnection* bus, const std::string& token) {
  const char* unique = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique ? unique : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalObjectPath) + "/request/" + sender + "/" + token;
}

std::string PortalErrorText(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

std::string PortalCallFailure(const char* method, GError* error, unsigned timeoutMs) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)) {
    return std::string("the desktop's portal did not answer ") + method + " within " +
           std::to_string(timeoutMs) + " ms";
  }
  return std::string("the desktop's portal failed ") + method + ": " + PortalErrorText(error);
}

bool CallPortalRequest(GDBusConnection* bus, const char* interface, const char* method,
                       GVariant* parameters, const std::string& token, unsigned timeoutMs,
                       PortalAnswer* answer, std::string* error) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Waiter waiter;
  waiter.answer = answer;
  // Subscribed before the call: the portal may answer before the call's reply is read.
  std::string path = PortalRequestPath(bus, token);
  guint subscription = SubscribeResponse(bus, path, &waiter);

  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalBusName, kPortalObjectPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeoutMs), nullptr, &failure);
  bool ok = reply != nullptr;
  if (!ok) {
    *error = PortalCallFailure(method, failure, timeoutMs);
    g_error_free(failure);
  } else {
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // A portal older than predictable handles names another path: follow it.
    if (path != handle && !waiter.answered) {
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      path = handle;
      subscription = SubscribeResponse(bus, path, &waiter);
    }
    g_variant_unref(reply);
    GSource* limit = g_timeout_source_new(timeoutMs);
    g_source_set_callback(limit, OnTimeout, &waiter, nullptr);
    g_source_attach(limit, context);
    while (!waiter.answered && !waiter.timedOut) g_main_context_iteration(context, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    if (!waiter.answered) {
      CloseRequest(bus, path);
      *error = std::string("the desktop's portal did not answer ") + method + " within " +
               std::to_string(timeoutMs) + " ms";
      ok = false;
    } else if (answer->response != 0) {
      *error = std::string("the desktop's portal turned down ") + method + " (response " +
               std::to_string(answer->response) + ")";
      ok = false;
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!ok && answer->results) {
    g_variant_unref(answer->results);
    answer->results = nullptr;
  }
  return ok;
}

}  // namespace tolvane
