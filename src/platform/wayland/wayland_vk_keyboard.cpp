#include "platform/wayland/wayland_vk_keyboard.h"

#include <glib.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/glib/glib_fd_watch.h"
#include "platform/pressed_keys.h"
#include "platform/wayland/vk_keymaps.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace tolvane {
namespace {

constexpr std::uint32_t kKeymapFormatXkbV1 = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
// A compositor that takes no request for this long is treated as gone.
constexpr int kFlushTimeoutMs = 2000;
constexpr char kNotThere[] = "the compositor's virtual keyboard is not there";
constexpr char kSettling[] =
    "the compositor's virtual keyboard was just made and is not ready for keys yet";

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int err) {
  return std::strerror(err);
}

struct StateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

class WaylandVkKeyboard : public KeyboardApi {
 public:
  WaylandVkKeyboard(std::unique_ptr<XkbLayout> layout, WaylandVkOptions options)
      : layout_(std::move(layout)), options_(std::move(options)) {
    userKeymap_ = KeymapText(layout_->Keymap());
  }

  ~WaylandVkKeyboard() override {
    StopTimer(settleTimer_);
    Disconnect();
  }

  bool Connect(std::string* error) {
    Disconnect();
    if (userKeymap_.empty()) return Fail(error, "cannot write the keyboard layout as a keymap");
    const char* name = options_.display.empty() ? nullptr : options_.display.c_str();
    const char* env = std::getenv("WAYLAND_DISPLAY");
    displayName_ = name ? name : (env && *env ? env : "wayland-0");
    display_ = wl_display_connect(name);
    if (!display_) {
      return Fail(error, "cannot connect to the Wayland compositor '" + displayName_ + "' (" +
                             ErrnoText(errno) + ")");
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    if (wl_display_roundtrip(display_) < 0) {
      return Fail(error, "the compositor '" + displayName_ + "' closed the connection (" +
                             ErrnoText(wl_display_get_error(display_)) + ")");
    }
    if (!manager_) {
      return Fail(error, "the compositor '" + displayName_ +
                             "' offers no virtual keyboard (zwp_virtual_keyboard_manager_v1); "
                             "GNOME and KDE do not, wlroots compositors such as sway do");
    }
    if (!seat_) return Fail(error, "the compositor '" + displayName_ + "' has no seat");
    device_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    if (!RestoreUserKeymap()) {
      return Fail(error, "cannot hand the keymap to the compositor (" + lostWhy_ + ")");
    }
    // A refusal arrives as a protocol error: make sure there is none before saying yes.
    if (wl_display_roundtrip(display_) < 0) {
      return Fail(error, "the compositor '" + displayName_ + "' refused a virtual keyboard (" +
                             ProtocolErrorText() + ")");
    }
    createdAt_ = Clock::now();
    connected_ = true;
    // Until the settle time is over the gate is closed; its end is told to the gate's listener.
    StopTimer(settleTimer_);
    if (options_.settleMs > 0)
      settleTimer_ = g_timeout_add(options_.settleMs, &WaylandVkKeyboard::OnSettled, this);
    return true;
  }

  // The line said at start: which compositor, which display, which layout.
  void SayStarted() {
    const char* layout = xkb_keymap_layout_get_name(layout_->Keymap(), 0);
    const std::string who = CompositorName();
    Report("typing through the virtual keyboard of " + (who.empty() ? "the compositor" : who) +
           " on Wayland display '" + displayName_ + "', layout " + (layout ? layout : "?"));
  }

  Hkl GetKeyboardLayout() override { return reinterpret_cast<Hkl>(layout_.get()); }

  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl /*layout*/) override {
    return layout_->VkKeyScan(ch);
  }

  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl /*layout*/) override {
    return layout_->VkKeyScanUnicode(ch);
  }

  void KeyEvent(std::uint8_t vk, bool keyUp) override {
    if (Deferred([this, vk, keyUp] { KeyEvent(vk, keyUp); })) return;
    // AltGr on the key the uploaded keymap has for it.
    const int evdev = layout_->EvdevForKey(vk);
    if (evdev < 0 || !connected_) return;
    if (spareCodepoint_ != 0 && !RestoreUserKeymap()) return;
    SendKey(static_cast<std::uint32_t>(evdev), !keyUp);
    xkb_state_update_key(state_.get(), static_cast<xkb_keycode_t>(evdev + 8),
                         keyUp ? XKB_KEY_UP : XKB_KEY_DOWN);
    SendModifiersIfChanged();
    pressed_.Note(static_cast<unsigned>(evdev), keyUp);
    const bool modifier = vk == VK_LSHIFT || vk == VK_LCONTROL || vk == VK_RMENU;
    if (Flush() && !keyUp && !modifier) ++keysThisBarcode_;
  }

  // Every key is flushed as it is sent; this only makes sure before a pause.
  void DeliverQueued() override {
    if (connected_) Flush();
  }

  void ReleasePressed() override {
    if (Deferred([this] { ReleasePressed(); })) return;
    const std::vector<unsigned> held = pressed_.TakeAll();
    // A connection that is gone took its device with it; the compositor lets go of its keys.
    if (!connected_ || held.empty()) return;
    for (unsigned evdev : held) {
      SendKey(evdev, false);
      if (state_) xkb_state_update_key(state_.get(), evdev + 8, XKB_KEY_UP);
    }
    SendModifiersIfChanged();
    Flush();
  }

  // The one-key keymap can hold the separators' own keysyms.
  bool TypesSeparatorsAsCharacters() const override { return true; }

  bool TypeCharByOtherMeans(unsigned char ch) override {
    const char32_t cp = XkbLayout::Cp1252ToUnicode(ch);
    return cp != 0 && TypeUnicodeByOtherMeans(cp);
  }

  bool TypeUnicodeByOtherMeans(char32_t ch) override {
    if (!connected_) return false;
    // Behind keys that wait for room, a character with a keymap of its own waits too.
    if (!OneCharacterKeymapText(ch).empty() &&
        Deferred([this, ch] { TypeUnicodeByOtherMeans(ch); }))
      return true;
    if (spareCodepoint_ != ch) {
      const std::string text = OneCharacterKeymapText(ch);
      if (text.empty() || !UploadKeymap(text)) return false;
      spareCodepoint_ = ch;
    }
    SendKey(kSpareEvdevKey, true);
    SendKey(kSpareEvdevKey, false);
    if (!Flush()) return false;
    ++keysThisBarcode_;
    return true;
  }

  TypingGate BeginTyping() override {
    keysThisBarcode_ = 0;
    typing_ = false;
    if (connected_) ReadEvents();
    if (!connected_) Reconnect();
    // A new device is not waited for: the barcode is dropped with the reason, and the gate's
    // listener hears when it opens.
    if (const TypingGate gate = TypingAllowed(); !gate.open) return gate;
    typing_ = true;
    return TypingGate::Open();
  }

  void EndTyping() override {
    typing_ = false;
    if (!connected_) return;
    if (Deferred([this] { RestoreAfterBarcode(); })) return;
    RestoreAfterBarcode();
  }

  // Closed while the compositor's keyboard is gone and while a new one settles: between two
  // slices of a barcode that cuts it; before a barcode, BeginTyping tries to connect again.
  TypingGate TypingAllowed() override {
    if (!connected_) return TypingGate::Closed(kNotThere);
    if (Settling()) return TypingGate::Closed(kSettling);
    return TypingGate::Open();
  }
  void SetGateListener(std::function<void()> changed) override {
    gateListener_ = std::move(changed);
  }
  // A compositor that went away while the session was locked or asleep (restarted, or the
  // user's session back in front) is looked for again when the session can take keys, not
  // only at the next barcode.
  void OnSessionChanged(SessionBlock now) override {
    if (now != SessionBlock::None || typing_) return;
    if (connected_) ReadEvents();
    if (connected_) return;
    Reconnect();
    if (connected_ && gateListener_) gateListener_();
  }

 private:
  static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t /*version*/) {
    auto* self = static_cast<WaylandVkKeyboard*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
               !self->manager_) {
      self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
  }
  static void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

  // The program at the other end of the connection ("sway", "cage"), empty when unknown.
  std::string CompositorName() const {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(wl_display_get_fd(display_), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
      return {};
    }
    std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }

  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  std::string ProtocolErrorText() {
    const wl_interface* iface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_, &iface, &id);
    const int err = wl_display_get_error(display_);
    if (err == EPROTO && iface) {
      return std::string("protocol error ") + std::to_string(code) + " on " + iface->name;
    }
    return ErrnoText(err);
  }

  // Sends a keymap to the device and starts tracking modifiers on it from nothing held.
  bool UploadKeymap(const std::string& text) {
    const int fd = memfd_create("tolvane-keymap", MFD_CLOEXEC);
    if (fd < 0) {
      lostWhy_ = "memfd_create: " + ErrnoText(errno);
      return false;
    }
    // The compositor reads the size given, the closing NUL included.
    const std::size_t size = text.size() + 1;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd, text.c_str() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        lostWhy_ = "writing the keymap: " + ErrnoText(errno);
        close(fd);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    zwp_virtual_keyboard_v1_keymap(device_, kKeymapFormatXkbV1, fd,
                                   static_cast<std::uint32_t>(size));
    close(fd);  // the request holds its own duplicate
    state_.reset();
    mods_ = {};
    zwp_virtual_keyboard_v1_modifiers(device_, 0, 0, 0, 0);
    return Flush();
  }

  bool RestoreUserKeymap() {
    spareCodepoint_ = 0;
    if (!UploadKeymap(userKeymap_)) return false;
    state_.reset(xkb_state_new(layout_->Keymap()));
    return true;
  }

  void SendKey(std::uint32_t evdev, bool down) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    zwp_virtual_keyboard_v1_key(device_, static_cast<std::uint32_t>(ms.count()), evdev,
                                down ? 1u : 0u);
  }

  // The compositor reads modifiers from this request, not from the keys: after Shift or
  // AltGr goes down or up, say what is held now.
  void SendModifiersIfChanged() {
    if (!state_) return;
    const Mods now{xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED),
                   xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED),
                   xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED),
                   xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE)};
    if (now == mods_) return;
    mods_ = now;
    zwp_virtual_keyboard_v1_modifiers(device_, now.depressed, now.latched, now.locked, now.group);
  }

  void RestoreAfterBarcode() {
    if (!connected_) return;
    if (spareCodepoint_ != 0) RestoreUserKeymap();
    Flush();
  }

  // Sends what is queued, without waiting. What the socket cannot take now stays in the
  // client library's buffer, and the keys that follow wait here, in order, until the loop
  // sees room again (libwayland ends a connection whose own buffer overflows). A compositor
  // that takes nothing for kFlushTimeoutMs, or closes the connection, ends this connection;
  // the barcode being typed is not finished elsewhere.
  bool Flush() {
    if (!connected_ && !display_) return false;
    if (wl_display_flush(display_) >= 0) return true;
    const int err = errno;
    if (err != EAGAIN) return Lost(ErrnoText(err));
    if (!backlogged_) BacklogStarts();
    return true;
  }

  // While the socket is full: `send` is kept for later and true is answered. Keys that wait
  // keep their order with those that follow them.
  bool Deferred(std::function<void()> send) {
    if (draining_ || (!backlogged_ && waiting_.empty())) return false;
    waiting_.push_back(std::move(send));
    return true;
  }

  void BacklogStarts() {
    backlogged_ = true;
    writable_.WatchWritable(wl_display_get_fd(display_), [this] { OnWritable(); });
    StopTimer(backlogTimer_);
    backlogTimer_ = g_timeout_add(kFlushTimeoutMs, &WaylandVkKeyboard::OnBacklogTooLong, this);
  }

  // Room again: what the library holds goes first, then the keys that waited, until the
  // socket is full again or nothing waits.
  void OnWritable() {
    if (wl_display_flush(display_) < 0) {
      if (errno != EAGAIN) Lost(ErrnoText(errno));
      return;
    }
    EndBacklog();
    draining_ = true;
    while (!backlogged_ && connected_ && !waiting_.empty()) {
      std::function<void()> send = std::move(waiting_.front());
      waiting_.pop_front();
      send();
    }
    draining_ = false;
  }

  void EndBacklog() {
    backlogged_ = false;
    writable_.Stop();
    StopTimer(backlogTimer_);
  }

  static gboolean OnBacklogTooLong(gpointer self) {
    auto* keyboard = static_cast<WaylandVkKeyboard*>(self);
    keyboard->backlogTimer_ = 0;  // removed by GLib on return
    keyboard->Lost("it took no input for " + std::to_string(kFlushTimeoutMs / 1000) + " s");
    // A barcode under way is cut at its next slice.
    if (keyboard->gateListener_) keyboard->gateListener_();
    return G_SOURCE_REMOVE;
  }

  bool Settling() const {
    return Clock::now() - createdAt_ < std::chrono::milliseconds(options_.settleMs);
  }

  static gboolean OnSettled(gpointer self) {
    auto* keyboard = static_cast<WaylandVkKeyboard*>(self);
    keyboard->settleTimer_ = 0;  // removed by GLib on return
    if (keyboard->connected_ && keyboard->gateListener_) keyboard->gateListener_();
    return G_SOURCE_REMOVE;
  }

  static void StopTimer(guint& timer) {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
  }

  // Reads whatever the compositor sent, without waiting: errors and a closed connection show
  // here before the next barcode is started on them.
  void ReadEvents() {
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) {
        Lost(ProtocolErrorText());
        return;
      }
    }
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      if (wl_display_read_events(display_) < 0) {
        Lost(ProtocolErrorText());
        return;
      }
    } else {
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) Lost(ProtocolErrorText());
  }

  // A loss while keys were going out is said at once, with how far the barcode got; one found
  // between barcodes is said by the reconnection that follows.
  bool Lost(const std::string& why) {
    if (connected_ && typing_) {
      Report("the compositor '" + displayName_ + "' closed the virtual keyboard (" + why + "); " +
             std::to_string(keysThisBarcode_) +
             " characters of the barcode being typed went out, the rest is dropped");
    }
    // Not said otherwise: a loss found by the backlog's deadline after its barcode's end.
    if (connected_ && !typing_ && backlogged_) {
      Report("the compositor '" + displayName_ + "' closed the virtual keyboard (" + why +
             "); barcodes are not typed until it is back");
    }
    lostWhy_ = why;
    connected_ = false;
    EndBacklog();
    waiting_.clear();  // their device is gone
    return false;
  }

  void Reconnect() {
    std::string why;
    if (Connect(&why)) {
      Report("typing through the virtual keyboard of '" + displayName_ + "' again");
    } else {
      Disconnect();
      Report("virtual keyboard: " + why + "; barcodes are not typed until it is back");
    }
  }

  // Each state is said once, however many barcodes meet it.
  void Report(const std::string& line) {
    if (line == lastReport_) return;
    lastReport_ = line;
    if (options_.say) options_.say(line);
  }

  // Waits (bounded) until the compositor has handled every request sent so far: one that sees
  // a closed connection drops the requests it had not read yet, the last keys among them.
  // Only when the program ends: a connection is never closed while it runs.
  void WaitUntilHandled() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kFlushTimeoutMs);
    // Keys that still wait for room go first, so that the sync request follows them.
    while (connected_ && !waiting_.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
      if (left.count() <= 0 || poll(&out, 1, static_cast<int>(left.count())) <= 0) break;
      OnWritable();
    }
    if (!connected_) return;
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    static constexpr wl_callback_listener kDone = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &kDone, &done);
    while (!done) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      if (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) break;
        pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
        if (poll(&out, 1, static_cast<int>(left.count())) <= 0) break;
        continue;
      }
      if (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) break;
        continue;
      }
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        wl_display_cancel_read(display_);
        break;
      }
      if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) break;
    }
    wl_callback_destroy(callback);
  }

  void Disconnect() {
    if (connected_) WaitUntilHandled();
    EndBacklog();
    connected_ = false;
    spareCodepoint_ = 0;
    state_.reset();
    mods_ = {};
    if (device_) zwp_virtual_keyboard_v1_destroy(device_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
      wl_display_flush(display_);
      wl_display_disconnect(display_);
    }
    device_ = nullptr;
    manager_ = nullptr;
    seat_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
  }

  struct Mods {
    std::uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
    bool operator==(const Mods&) const = default;
  };

  std::unique_ptr<XkbLayout> layout_;
  WaylandVkOptions options_;
  std::string userKeymap_;
  std::string displayName_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* device_ = nullptr;
  bool connected_ = false;
  Clock::time_point createdAt_{};
  std::unique_ptr<xkb_state, StateDeleter> state_;
  Mods mods_;
  char32_t spareCodepoint_ = 0;  // the character of the one-key keymap in place, 0: the user's
  int keysThisBarcode_ = 0;      // characters and suffix keys sent, modifiers aside
  bool typing_ = false;          // between BeginTyping and EndTyping
  PressedKeys pressed_;
  std::string lostWhy_;
  std::string lastReport_;
  std::function<void()> gateListener_;
  guint settleTimer_ = 0;    // a one-shot at the end of a new device's settle time
  bool backlogged_ = false;  // the socket took not all that was sent
  GlibFdWatch writable_;     // while backlogged: room to write again
  guint backlogTimer_ = 0;   // while backlogged: the deadline
  std::deque<std::function<void()>> waiting_;  // keys behind the backlog, in order
  bool draining_ = false;                      // sending those now
};

}  // namespace

std::unique_ptr<KeyboardApi> MakeWaylandVkKeyboard(std::unique_ptr<XkbLayout> layout,
                                                   WaylandVkOptions options, std::string* error) {
  auto keyboard = std::make_unique<WaylandVkKeyboard>(std::move(layout), std::move(options));
  if (!keyboard->Connect(error)) {
    // At start the usual cause is a program started outside the session it is meant for.
    if (error && error->rfind("cannot connect", 0) == 0) {
      *error += ": is WAYLAND_DISPLAY that of the session?";
    }
    return nullptr;
  }
  keyboard->SayStarted();
  return keyboard;
}

std::unique_ptr<KeyboardApi> MakeWaylandVkKeyboard(const std::string& layoutSpec,
                                                   WaylandVkOptions options, std::string* error) {
  auto layout = XkbLayout::FromLayoutArgument(layoutSpec, error);
  if (!layout) return nullptr;
  return MakeWaylandVkKeyboard(std::move(layout), std::move(options), error);
}

}  // namespace tolvane
