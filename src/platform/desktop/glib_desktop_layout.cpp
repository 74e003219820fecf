// The desktop's layout through GLib: GSettings for GNOME, kxkbrc and the layout service for
// KDE Plasma, systemd-localed and /etc/default/keyboard for the system.
#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/desktop/layout_sources.h"
#include "platform/desktop_layout.h"
#include "platform/glib/glib_dbus.h"
#include "platform/xkb/xkb_layout.h"

namespace tolvane {
namespace {

constexpr const char* kGnomeSchema = "org.gnome.desktop.input-sources";
constexpr int kSystemCallMs = 1000;
constexpr const char* kKdeService = "org.kde.keyboard";
constexpr const char* kKdePath = "/Layouts";
constexpr const char* kKdeInterface = "org.kde.KeyboardLayouts";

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

// The index of KDE's active layout, as its layout service last said it. Nothing here waits
// for the service: it is asked when it appears on the bus and whenever the last answer was an
// error, its layoutChanged signal keeps the answer current, and a barcode uses what is known
// when it starts. Answers arrive on GLib's default main context, which the program's loop
// serves.
class KdeActiveLayout {
 public:
  KdeActiveLayout() : state_(std::make_shared<State>()) {
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable, OnBus, new Weak(state_));
  }
  ~KdeActiveLayout() {
    g_cancellable_cancel(state_->cancellable);
    if (state_->bus) {
      if (state_->signal) g_dbus_connection_signal_unsubscribe(state_->bus, state_->signal);
      if (state_->watch) g_bus_unwatch_name(state_->watch);
    }
  }
  KdeActiveLayout(const KdeActiveLayout&) = delete;
  KdeActiveLayout& operator=(const KdeActiveLayout&) = delete;

  // The index known now; nullopt with *why when the service did not answer (why is empty while
  // the first answer is on its way: nothing is known yet, and nothing is wrong).
  std::optional<unsigned> Active(std::string* why) {
    if (!state_->index && !state_->asking) Ask(state_);
    *why = state_->why;
    return state_->index;
  }

 private:
  struct State {
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    guint signal = 0;
    guint watch = 0;
    bool asking = false;  // a getLayout call or the bus is on its way
    std::optional<unsigned> index;
    std::string why;
    ~State() {
      if (bus) g_object_unref(bus);
      g_object_unref(cancellable);
    }
  };
  // What each callback holds: the source may be gone by the time an answer comes.
  using Weak = std::weak_ptr<State>;
  static void FreeWeak(gpointer weak) { delete static_cast<Weak*>(weak); }

  static void OnBus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    auto state = weak->lock();
    if (!state) {
      if (bus) g_object_unref(bus);
      if (error) g_error_free(error);
      return;
    }
    state->asking = false;
    if (!bus) {
      state->why = TakeDbusErrorText(error);
      return;
    }
    // A bus that goes away must not end the program, which is GLib's default for shared buses.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    state->bus = bus;
    // Any sender: the service's unique name changes with each start of it.
    state->signal = g_dbus_connection_signal_subscribe(bus, nullptr, kKdeInterface, "layoutChanged",
                                                       kKdePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       OnLayoutChanged, new Weak(state), FreeWeak);
    // Asked when it appears; when it goes, the question says why there is no answer.
    state->watch =
        g_bus_watch_name_on_connection(bus, kKdeService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       OnOwnerChanged, OnOwnerGone, new Weak(state), FreeWeak);
    Ask(state);
  }

  static void OnOwnerChanged(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    if (auto state = static_cast<Weak*>(data)->lock()) Ask(state);
  }
  static void OnOwnerGone(GDBusConnection*, const gchar*, gpointer data) {
    if (auto state = static_cast<Weak*>(data)->lock()) Ask(state);
  }

  static void OnLayoutChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer data) {
    auto state = static_cast<Weak*>(data)->lock();
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
    guint32 index = 0;
    g_variant_get(parameters, "(u)", &index);
    state->index = index;
    state->why.clear();
  }

  static void Ask(const std::shared_ptr<State>& state) {
    if (!state->bus) return;  // the bus is on its way, or there is none (why says)
    state->asking = true;
    g_dbus_connection_call(state->bus, kKdeService, kKdePath, kKdeInterface, "getLayout", nullptr,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           state->cancellable, OnAnswer, new Weak(state));
  }

  static void OnAnswer(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    auto state = weak->lock();
    if (!state) {
      if (reply) g_variant_unref(reply);
      if (error) g_error_free(error);
      return;
    }
    state->asking = false;
    if (!reply) {
      state->index.reset();
      state->why = TakeDbusErrorText(error);
      return;
    }
    guint32 index = 0;
    g_variant_get(reply, "(u)", &index);
    g_variant_unref(reply);
    state->index = index;
    state->why.clear();
  }

  std::shared_ptr<State> state_;
};

class GlibDesktopLayout : public DesktopLayoutSource {
 public:
  GlibDesktopLayout() : family_(DesktopFromXdg(Env("XDG_CURRENT_DESKTOP"))) {
    if (family_ == DesktopFamily::Gnome) OpenGnome();
    if (family_ == DesktopFamily::Kde) kde_ = std::make_unique<KdeActiveLayout>();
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
    const std::optional<unsigned> active = kde_->Active(&why);
    SourceReading reading = ReadKxkbrc(text.str(), active);
    if (!active && !why.empty() && reading.names && reading.warning.empty())
      reading.warning = "KDE's layout service did not answer (" + why + "); the first is used";
    return reading;
  }

  static SourceReading ReadLocale1() {
    const char* source = "systemd-localed (X11Layout)";
    std::string why;
    // Containers and minimal systems run no system bus and no localed: nothing to say, since
    // /etc/default/keyboard holds the same configuration there.
    GDBusConnection* bus = OpenSharedBus(G_BUS_TYPE_SYSTEM, &why);
    if (!bus) return {source, std::nullopt, "", ""};
    GError* error = nullptr;
    // Synchronous, within kSystemCallMs: read once, when the source is made, so that the first
    // barcode already uses it (the system's configuration changes only with an administrator's
    // command). That is at start, before the program's loop runs, and on the loop only when a
    // portal that failed hands over to the next output under --output=auto.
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
      const std::string text = TakeDbusErrorText(error);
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
  std::unique_ptr<KdeActiveLayout> kde_;
  std::vector<SourceReading> system_;
  std::map<std::string, std::string> known_;
};

}  // namespace

std::unique_ptr<DesktopLayoutSource> MakeDesktopLayoutSource() {
  return std::make_unique<GlibDesktopLayout>();
}

}  // namespace tolvane
