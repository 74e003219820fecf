// The desktop's layout through GLib: GSettings for GNOME, kxkbrc and the layout service for
// KDE Plasma, systemd-localed and /etc/default/keyboard for the system.
#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/desktop/layout_sources.h"
#include "platform/desktop_layout.h"
#include "platform/xkb/xkb_layout.h"

namespace tolvane {
namespace {

constexpr const char* kGnomeSchema = "org.gnome.desktop.input-sources";
// A layout service that does not answer at once must not hold a barcode back for long.
constexpr int kSessionCallMs = 300;
constexpr int kSystemCallMs = 1000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<InputSource> SourceList(GSettings* settings, const char* key) {
  std::vector<InputSource> list;
  GVariant* value = g_settings_get_value(settings, key);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) list.push_back({type, id});
  }
  g_variant_unref(value);
  return list;
}

std::vector<std::string> StringList(GSettings* settings, const char* key) {
  std::vector<std::string> list;
  gchar** strings = g_settings_get_strv(settings, key);
  for (gchar** s = strings; s && *s; ++s) list.emplace_back(*s);
  g_strfreev(strings);
  return list;
}

std::string TakeError(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A bus that goes away must not end the program, which is GLib's default for shared buses.
GDBusConnection* Bus(GBusType type, std::string* why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
  if (!bus) {
    *why = TakeError(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    *why = "the bus connection is closed";
    return nullptr;
  }
  return bus;
}

class GlibDesktopLayout : public DesktopLayoutSource {
 public:
  GlibDesktopLayout() : family_(DesktopFromXdg(Env("XDG_CURRENT_DESKTOP"))) {
    if (family_ == DesktopFamily::Gnome) OpenGnome();
    // The system's configuration changes only with an administrator's command: read once.
    system_.push_back(ReadLocale1());
    system_.push_back(ReadDefaults());
  }
  ~GlibDesktopLayout() override {
    if (gnome_) g_object_unref(gnome_);
  }

  LayoutChoice Current() override {
    std::vector<SourceReading> readings;
    if (family_ == DesktopFamily::Gnome) readings.push_back(ReadGnome());
    if (family_ == DesktopFamily::Kde) readings.push_back(ReadKde());
    readings.insert(readings.end(), system_.begin(), system_.end());
    return ChooseLayout(readings,
                        [this](const XkbNames& n, std::string* why) { return Known(n, why); });
  }

 private:
  // GSettings aborts the program on a schema that is not installed: look it up first.
  void OpenGnome() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, kGnomeSchema, TRUE) : nullptr;
    if (!schema) {
      gnomeProblem_ = std::string("the settings schema ") + kGnomeSchema + " is not installed";
      return;
    }
    for (const char* key : {"sources", "mru-sources", "xkb-options"}) {
      if (!g_settings_schema_has_key(schema, key)) {
        gnomeProblem_ = std::string("the settings schema ") + kGnomeSchema + " has no key " + key;
        g_settings_schema_unref(schema);
        return;
      }
    }
    gnome_ = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
  }

  SourceReading ReadGnome() {
    if (!gnome_) return {"GNOME input sources", std::nullopt, gnomeProblem_, ""};
    return ReadGnomeSources(SourceList(gnome_, "sources"), SourceList(gnome_, "mru-sources"),
                            StringList(gnome_, "xkb-options"));
  }

  SourceReading ReadKde() {
    const std::string configHome = Env("XDG_CONFIG_HOME");
    const std::string path =
        (configHome.empty() ? Env("HOME") + "/.config" : configHome) + "/kxkbrc";
    std::ifstream in(path);
    if (!in) {
      if (errno == ENOENT) return {"KDE keyboard settings (kxkbrc)", std::nullopt, "", ""};
      return {"KDE keyboard settings (kxkbrc)", std::nullopt,
              "cannot read " + path + ": " + std::strerror(errno), ""};
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string why;
    const std::optional<unsigned> active = KdeActiveIndex(&why);
    SourceReading reading = ReadKxkbrc(text.str(), active);
    if (!active && reading.names && reading.warning.empty())
      reading.warning = "KDE's layout service did not answer (" + why + "); the first is used";
    return reading;
  }

  static std::optional<unsigned> KdeActiveIndex(std::string* why) {
    GDBusConnection* bus = Bus(G_BUS_TYPE_SESSION, why);
    if (!bus) return std::nullopt;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts", "getLayout", nullptr,
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kSessionCallMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      *why = TakeError(error);
      return std::nullopt;
    }
    guint32 index = 0;
    g_variant_get(reply, "(u)", &index);
    g_variant_unref(reply);
    return index;
  }

  static SourceReading ReadLocale1() {
    const char* source = "systemd-localed (X11Layout)";
    std::string why;
    // Containers and minimal systems run no system bus and no localed: nothing to say, since
    // /etc/default/keyboard holds the same configuration there.
    GDBusConnection* bus = Bus(G_BUS_TYPE_SYSTEM, &why);
    if (!bus) return {source, std::nullopt, "", ""};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.locale1", "/org/freedesktop/locale1",
        "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.freedesktop.locale1"), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, kSystemCallMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      GError* e = error;
      const bool absent = e && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
      const std::string text = TakeError(error);
      return {source, std::nullopt, absent ? "" : text, ""};
    }
    GVariant* properties = g_variant_get_child_value(reply, 0);
    auto text = [&](const char* key) {
      std::string value;
      if (GVariant* v = g_variant_lookup_value(properties, key, G_VARIANT_TYPE_STRING)) {
        value = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
      }
      return value;
    };
    SourceReading reading =
        ReadSystemLists(source, text("X11Layout"), text("X11Variant"), text("X11Options"));
    g_variant_unref(properties);
    g_variant_unref(reply);
    return reading;
  }

  static SourceReading ReadDefaults() {
    std::ifstream in("/etc/default/keyboard");
    if (!in) {
      if (errno == ENOENT) return {"/etc/default/keyboard", std::nullopt, "", ""};
      return {"/etc/default/keyboard", std::nullopt, std::strerror(errno), ""};
    }
    std::stringstream text;
    text << in.rdbuf();
    return ReadKeyboardDefaults(text.str());
  }

  // Compiling a keymap takes milliseconds: each set of names is tried once.
  bool Known(const XkbNames& names, std::string* why) {
    const std::string key = names.layout + '\n' + names.variant + '\n' + names.options;
    auto it = known_.find(key);
    if (it == known_.end()) {
      std::string error;
      const bool ok =
          XkbLayout::FromNames(names.layout, names.variant, names.options, &error) != nullptr;
      it = known_.emplace(key, ok ? "" : error).first;
    }
    *why = it->second;
    return it->second.empty();
  }

  DesktopFamily family_;
  GSettings* gnome_ = nullptr;
  std::string gnomeProblem_;
  std::vector<SourceReading> system_;
  std::map<std::string, std::string> known_;
};

}  // namespace

std::unique_ptr<DesktopLayoutSource> MakeDesktopLayoutSource() {
  return std::make_unique<GlibDesktopLayout>();
}

}  // namespace tolvane
