// BlueZ's objects written the way GetManagedObjects answers, for the tests.
#pragma once

#include <glib.h>

#include <string>

namespace tolvane::testing {

inline std::string Adapter(const std::string& hci, const std::string& address, bool powered,
                           const std::string& powerState = "") {
  std::string props =
      "'Address': <'" + address + "'>, 'Powered': <" + (powered ? "true" : "false") + ">";
  if (!powerState.empty()) props += ", 'PowerState': <'" + powerState + "'>";
  return "'/org/bluez/" + hci + "': {'org.bluez.Adapter1': {" + props + "}}";
}

// uuids: a GVariant text for the UUIDs property, or empty to leave it out. more: further
// properties in GVariant text ("'LegacyPairing': <true>").
inline std::string Device(const std::string& hci, const std::string& address, bool paired,
                          const std::string& uuids, const std::string& alias = "",
                          bool connected = false, const std::string& more = "") {
  std::string path = address;
  for (char& c : path) c = c == ':' ? '_' : c;
  std::string props = "'Address': <'" + address + "'>, 'Adapter': <objectpath '/org/bluez/" + hci +
                      "'>, 'Paired': <" + (paired ? "true" : "false") + ">, 'Connected': <" +
                      (connected ? "true" : "false") + ">";
  if (!alias.empty()) props += ", 'Alias': <'" + alias + "'>";
  if (!uuids.empty()) props += ", 'UUIDs': <" + uuids + ">";
  if (!more.empty()) props += ", " + more;
  return "'/org/bluez/" + hci + "/dev_" + path + "': {'org.bluez.Device1': {" + props + "}}";
}

inline constexpr char kSpp[] =
    "['00001101-0000-1000-8000-00805f9b34fb', '0000110c-0000-1000-8000-00805f9b34fb']";
inline constexpr char kAudioOnly[] = "['0000110b-0000-1000-8000-00805f9b34fb']";

// Parsed "a{oa{sa{sv}}}" from the entries joined by commas; a new reference.
inline GVariant* Objects(const std::string& entries) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(G_VARIANT_TYPE("a{oa{sa{sv}}}"), ("{" + entries + "}").c_str(),
                                nullptr, nullptr, &error);
  if (v == nullptr) {
    g_printerr("bad test objects: %s\n", error->message);
    g_error_free(error);
    return nullptr;
  }
  return g_variant_ref_sink(v);
}

}  // namespace tolvane::testing
