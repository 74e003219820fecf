#include "platform/libei/libei_keyboard.h"

#include <glib-unix.h>
#include <libei.h>
#include <sys/mman.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pressed_keys.h"
#include "platform/xkb/xkb_layout.h"

namespace tolvane {
namespace {

// The keymap a device carries, compiled; null with *error set.
xkb_keymap* CompileDeviceKeymap(ei_device* device, std::string* error) {
  ei_keymap* keymap = ei_device_keyboard_get_keymap(device);
  if (!keymap || ei_keymap_get_type(keymap) != EI_KEYMAP_TYPE_XKB) {
    *error = "the compositor's keyboard carries no XKB keymap to look keys up in";
    return nullptr;
  }
  const std::size_t size = ei_keymap_get_size(keymap);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, ei_keymap_get_fd(keymap), 0);
  if (data == MAP_FAILED) {
    *error = std::string("cannot read the compositor's keymap (") + std::strerror(errno) + ")";
    return nullptr;
  }
  const std::string text(static_cast<const char*>(data), strnlen(static_cast<char*>(data), size));
  munmap(data, size);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  xkb_keymap* compiled = xkb_keymap_new_from_string(
      context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(context);
  if (!compiled) *error = "xkbcommon rejects the keymap the compositor sent";
  return compiled;
}

std::string GroupNames(xkb_keymap* keymap) {
  std::string names;
  for (xkb_layout_index_t i = 0; i < xkb_keymap_num_layouts(keymap); ++i) {
    const char* name = xkb_keymap_layout_get_name(keymap, i);
    names += (names.empty() ? "" : ", ") + std::string(name ? name : "?");
  }
  return names;
}

class LibeiKeyboard : public KeyboardApi {
 public:
  LibeiKeyboard(EisConnector connector, LibeiOptions options)
      : connector_(std::move(connector)), options_(std::move(options)) {}
  ~LibeiKeyboard() override { Disconnect(); }

  bool Connect(std::string* error) {
    Disconnect();
    std::string why;
    const int fd = connector_(&why);
    if (fd < 0) return Fail(error, why);
    ei_ = ei_new_sender(this);
    // What the user must know is said in our own lines; libei's chatter stays out of them.
    ei_log_set_priority(ei_, EI_LOG_PRIORITY_ERROR);
    ei_configure_name(ei_, "Tolvane");
    if (const int rc = ei_setup_backend_fd(ei_, fd); rc < 0) {
      return Fail(error, std::string("cannot use the EIS connection (") + std::strerror(-rc) + ")");
    }
    connected_ = true;
    // The loop reads the connection: the keyboard is offered there, and a removal or a
    // disconnect is seen, and said, when it happens rather than at the next barcode.
    watch_ = g_unix_fd_add(ei_get_fd(ei_), G_IO_IN, &LibeiKeyboard::OnReadable, this);
    StartNoKeyboardTimer();
    return true;
  }

  Hkl GetKeyboardLayout() override {
    if (ei_) Dispatch();
    return reinterpret_cast<Hkl>(layout_.get());
  }

  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl /*layout*/) override {
    return layout_ ? layout_->VkKeyScan(ch) : VKS_NO_KEY;
  }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl /*layout*/) override {
    return layout_ ? layout_->VkKeyScanUnicode(ch) : VKS_NO_KEY;
  }

  void KeyEvent(std::uint8_t vk, bool keyUp) override {
    // AltGr on the key the compositor's keymap has for it.
    const int evdev = layout_ ? layout_->EvdevForKey(vk) : XkbLayout::EvdevForVk(vk);
    if (evdev < 0 || !emulating_) return;
    ei_device_keyboard_key(device_, static_cast<std::uint32_t>(evdev), !keyUp);
    ei_device_frame(device_, ei_now(ei_));
    pressed_.Note(static_cast<unsigned>(evdev), keyUp);
    // A removal shows only in the events: look before counting the key as sent.
    Dispatch();
    const bool modifier = vk == VK_LSHIFT || vk == VK_LCONTROL || vk == VK_RMENU;
    if (emulating_ && !keyUp && !modifier) ++sent_;
  }

  // Key codes are all an EIS keyboard takes: a character the compositor's keymap lacks is
  // skipped, and said once.
  bool TypeCharByOtherMeans(unsigned char /*ch*/) override {
    if (emulating_) ++skipped_;
    return false;
  }
  bool TypeUnicodeByOtherMeans(char32_t /*ch*/) override {
    if (emulating_) ++skipped_;
    return false;
  }

  // Never waits: a keyboard that is not ready yet (offered, settling, removed and not replaced,
  // paused) refuses the barcode, which is counted as dropped.
  TypingGate BeginTyping() override {
    sent_ = 0;
    skipped_ = 0;
    if (ei_) Dispatch();
    // Told of the loss, whoever handed out the connection makes the next one (a portal session
    // hands out one): it is not asked for here.
    if (!connected_ && !options_.lost) Reconnect();
    if (!connected_ || !ready_) {
      // A connection whose keyboard was removed keeps its seat while the compositor may offer
      // the next one; one that offers none within the limit is of no more use.
      if (connected_) StartNoKeyboardTimer();
      return TypingGate::Closed("the desktop's keyboard is not there");
    }
    if (!FollowDesktopGroup())
      return TypingGate::Closed("the desktop's layout has no group in the compositor's keymap");
    ei_device_start_emulating(device_, ++sequence_);
    emulating_ = true;
    inBarcode_ = true;
    return TypingGate::Open();
  }

  // Each key's frame is sent as it is made; this dispatches what is left before a pause.
  void DeliverQueued() override {
    if (ei_) Dispatch();
  }

  void ReleasePressed() override {
    const std::vector<unsigned> held = pressed_.TakeAll();
    // A keyboard the compositor removed took its keys with it.
    if (!emulating_ || held.empty()) return;
    for (unsigned evdev : held) {
      ei_device_keyboard_key(device_, evdev, false);
      ei_device_frame(device_, ei_now(ei_));
    }
    Dispatch();
  }

  // Between two keys of a paced barcode: a keyboard that went away ends the barcode. Before a
  // barcode BeginTyping looks for one again.
  TypingGate TypingAllowed() override {
    if (inBarcode_ && !emulating_) return TypingGate::Closed("the desktop's keyboard is not there");
    return TypingGate::Open();
  }

  void EndTyping() override {
    inBarcode_ = false;
    if (emulating_) {
      ei_device_stop_emulating(device_);
      emulating_ = false;
      Dispatch();
    }
    if (skipped_ > 0) {
      Report(
          "some characters of the barcodes have no key in the desktop's layout and are "
          "skipped");
    }
  }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  static gboolean OnReadable(gint /*fd*/, GIOCondition /*condition*/, gpointer self) {
    auto* keyboard = static_cast<LibeiKeyboard*>(self);
    keyboard->Dispatch();
    if (keyboard->connected_) return G_SOURCE_CONTINUE;
    // The connection is gone: the next barcode connects anew.
    keyboard->watch_ = 0;
    return G_SOURCE_REMOVE;
  }

  void Dispatch() {
    ei_dispatch(ei_);
    while (ei_event* event = ei_get_event(ei_)) {
      Handle(event);
      ei_event_unref(event);
    }
  }

  void Handle(ei_event* event) {
    switch (ei_event_get_type(event)) {
      case EI_EVENT_SEAT_ADDED:
        if (!seat_) {
          seat_ = ei_seat_ref(ei_event_get_seat(event));
          ei_seat_bind_capabilities(seat_, EI_DEVICE_CAP_KEYBOARD, nullptr);
        }
        break;
      case EI_EVENT_DEVICE_ADDED:
        // One device for the whole connection: later ones are not used.
        if (!device_ &&
            ei_device_has_capability(ei_event_get_device(event), EI_DEVICE_CAP_KEYBOARD)) {
          TakeDevice(ei_event_get_device(event));
        }
        break;
      case EI_EVENT_DEVICE_RESUMED:
        if (device_ && ei_event_get_device(event) == device_) {
          resumed_ = true;
          if (options_.firstKeyWaitMs == 0) {
            BecomeReady();
          } else if (settleTimer_ == 0) {
            settleTimer_ = g_timeout_add(options_.firstKeyWaitMs, &LibeiKeyboard::OnSettled, this);
          }
        }
        break;
      case EI_EVENT_DEVICE_PAUSED:
        if (device_ && ei_event_get_device(event) == device_) {
          resumed_ = false;
          ready_ = false;
          emulating_ = false;
          RemoveSource(&settleTimer_);
        }
        break;
      case EI_EVENT_KEYBOARD_MODIFIERS:
        // The compositor names the active group: that beats any guess from the desktop.
        if (device_ && ei_event_get_device(event) == device_ && layout_) {
          const std::uint32_t group = ei_event_keyboard_get_xkb_group(event);
          groupFromCompositor_ = true;
          if (group != layout_->Group()) {
            layout_ = std::make_unique<XkbLayout>(layout_->Keymap(), group);
          }
        }
        break;
      case EI_EVENT_DEVICE_REMOVED:
        if (device_ && ei_event_get_device(event) == device_) {
          DeviceGone("the compositor removed the keyboard");
        }
        break;
      case EI_EVENT_SEAT_REMOVED:
        if (seat_ && ei_event_get_seat(event) == seat_) Lost("the compositor removed the seat");
        break;
      case EI_EVENT_DISCONNECT:
        Lost("the compositor ended the connection");
        break;
      default:
        break;
    }
  }

  // The group of `keymap` that types the desktop's active layout, found by comparing with a
  // keymap compiled from that layout (a desktop's list and the compositor's groups need not be
  // in the same order); -1 with *why. The last answer is kept while the layout stays.
  int DesktopGroup(xkb_keymap* keymap, std::string* why) {
    const std::string active = options_.activeLayout ? options_.activeLayout() : "us";
    if (active == groupFor_ && keymap == groupKeymap_) return group_;
    const auto colon = active.find(':');
    const std::string name = active.substr(0, colon);
    const std::string variant = colon == std::string::npos ? "" : active.substr(colon + 1);
    std::string error;
    auto reference = XkbLayout::FromNames(name, variant, &error);
    int group = -1;
    if (!reference) {
      *why = "the desktop's layout: " + error;
    } else if (group = XkbLayout::FindMatchingGroup(keymap, reference->Keymap()); group < 0) {
      *why = "none of the compositor's layouts (" + GroupNames(keymap) +
             ") is the desktop's active layout '" + active + "': nothing is typed";
    }
    groupFor_ = active;
    groupKeymap_ = keymap;
    group_ = group;
    return group;
  }

  // A desktop that switches layouts may keep the keymap and lock another of its groups without
  // telling its EIS clients: the group is looked up again for every barcode, unless the
  // compositor names it.
  bool FollowDesktopGroup() {
    if (groupFromCompositor_ || !layout_) return true;
    std::string why;
    const int group = DesktopGroup(layout_->Keymap(), &why);
    if (group < 0) {
      Report(why);
      return false;
    }
    if (static_cast<std::uint32_t>(group) != layout_->Group()) {
      layout_ = std::make_unique<XkbLayout>(layout_->Keymap(), static_cast<std::uint32_t>(group));
    }
    return true;
  }

  void TakeDevice(ei_device* device) {
    std::string why;
    xkb_keymap* keymap = CompileDeviceKeymap(device, &why);
    if (!keymap) return Unusable(why);
    // A new keymap: nothing learnt of the last one holds.
    groupFor_.clear();
    groupFromCompositor_ = false;
    const int group = DesktopGroup(keymap, &why);
    if (group >= 0) {
      layout_ = std::make_unique<XkbLayout>(keymap, static_cast<std::uint32_t>(group));
      device_ = ei_device_ref(device);
    }
    xkb_keymap_unref(keymap);
    if (group < 0) Unusable(why);
  }

  // The keyboard offered cannot be used: before the first one that typed, the owner learns
  // why; later the connection is of no more use (from inside the events: a keyboard without
  // an owner to tell connects again at the next barcode).
  void Unusable(const std::string& why) {
    if (!answered_) return Answer(why);
    if (options_.lost) return Lost(why);
    connected_ = false;
  }

  void StartNoKeyboardTimer() {
    if (noKeyboardTimer_ == 0) {
      noKeyboardTimer_ =
          g_timeout_add(options_.connectTimeoutMs, &LibeiKeyboard::OnNoKeyboard, this);
    }
  }

  static gboolean OnNoKeyboard(gpointer self) {
    auto* keyboard = static_cast<LibeiKeyboard*>(self);
    keyboard->noKeyboardTimer_ = 0;
    if (keyboard->ready_ || !keyboard->connected_) return G_SOURCE_REMOVE;
    const std::string why = "the compositor offered no keyboard within " +
                            std::to_string(keyboard->options_.connectTimeoutMs / 1000) + " s";
    if (!keyboard->answered_ || keyboard->options_.lost) {
      keyboard->Unusable(why);
    } else {
      // Outside the connection's own events: a keyboard without an owner connects anew now.
      keyboard->connected_ = false;
      keyboard->Reconnect();
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean OnSettled(gpointer self) {
    auto* keyboard = static_cast<LibeiKeyboard*>(self);
    keyboard->settleTimer_ = 0;
    if (keyboard->device_ && keyboard->resumed_) keyboard->BecomeReady();
    return G_SOURCE_REMOVE;
  }

  void BecomeReady() {
    ready_ = true;
    RemoveSource(&noKeyboardTimer_);
    if (reconnecting_) {
      Report("typing through the compositor's keyboard again");
    } else if (replacing_) {
      Report("typing through the compositor's new keyboard");
    }
    reconnecting_ = replacing_ = false;
    Answer("");
  }

  // The owner hears from the loop, never from inside a call on this keyboard: it may destroy
  // the keyboard when told. A failure is told only before the first keyboard that typed.
  void Answer(const std::string& failure) {
    if (!failure.empty() && answered_) return;
    // The owner gives up on a connection that failed: no further verdict on it.
    if (!failure.empty()) RemoveSource(&noKeyboardTimer_);
    answered_ = true;
    answer_ = failure;
    if (answerIdle_ == 0) answerIdle_ = g_idle_add(&LibeiKeyboard::OnAnswer, this);
  }

  static gboolean OnAnswer(gpointer self) {
    auto* keyboard = static_cast<LibeiKeyboard*>(self);
    keyboard->answerIdle_ = 0;
    const auto ready = keyboard->options_.ready;
    const std::string answer = keyboard->answer_;
    // Nothing of the keyboard is touched after this: it may be gone.
    if (ready) ready(answer);
    return G_SOURCE_REMOVE;
  }

  static void RemoveSource(guint* id) {
    if (*id != 0) g_source_remove(*id);
    *id = 0;
  }

  // The connection stays, waiting for the compositor's next keyboard; a barcode cut by the
  // removal is not finished on it.
  void DeviceGone(const std::string& why) {
    if (emulating_) {
      Report(why + ": " + std::to_string(sent_) +
             " characters of the barcode being typed went out, the rest is dropped");
    }
    ei_device_unref(device_);
    device_ = nullptr;
    resumed_ = false;
    ready_ = false;
    emulating_ = false;
    replacing_ = true;
    RemoveSource(&settleTimer_);
    StartNoKeyboardTimer();
  }

  // A barcode cut by the loss is not finished elsewhere and not typed again.
  void Lost(const std::string& why) {
    if (connected_ && emulating_) {
      Report(why + ": " + std::to_string(sent_) +
             " characters of the barcode being typed went out, the rest is dropped");
    } else if (connected_ && !options_.lost) {
      // Whoever is told of the loss says what comes next.
      Report(why + ": the next barcode connects again");
    }
    const bool wasConnected = connected_;
    connected_ = false;
    resumed_ = false;
    ready_ = false;
    emulating_ = false;
    RemoveSource(&settleTimer_);
    RemoveSource(&noKeyboardTimer_);
    if (!answered_) Answer(why);
    if (wasConnected && options_.lost) options_.lost(why);
  }

  // Said once the new connection's keyboard types.
  void Reconnect() {
    std::string why;
    if (Connect(&why)) {
      reconnecting_ = true;
    } else {
      Disconnect();
      Report(why + "; barcodes are not typed until it is back");
    }
  }

  void Report(const std::string& line) {
    if (line == lastReport_) return;
    lastReport_ = line;
    if (options_.say) options_.say(line);
  }

  void Disconnect() {
    RemoveSource(&watch_);
    RemoveSource(&noKeyboardTimer_);
    RemoveSource(&settleTimer_);
    RemoveSource(&answerIdle_);
    answered_ = false;
    if (device_) ei_device_unref(device_);
    if (seat_) ei_seat_unref(seat_);
    if (ei_) ei_unref(ei_);
    device_ = nullptr;
    seat_ = nullptr;
    ei_ = nullptr;
    layout_.reset();
    connected_ = resumed_ = ready_ = emulating_ = replacing_ = reconnecting_ = false;
  }

  EisConnector connector_;
  LibeiOptions options_;
  ei* ei_ = nullptr;
  guint watch_ = 0;
  guint noKeyboardTimer_ = 0;  // a connection without a ready keyboard is given this long
  guint settleTimer_ = 0;      // a resumed keyboard types once its seat is known to clients
  guint answerIdle_ = 0;       // the owner is told from here
  bool answered_ = false;      // the owner was told of this connection's first keyboard
  std::string answer_;
  ei_seat* seat_ = nullptr;
  ei_device* device_ = nullptr;
  std::unique_ptr<XkbLayout> layout_;
  bool connected_ = false;
  bool resumed_ = false;
  bool ready_ = false;  // resumed, and settled
  bool reconnecting_ = false;
  bool emulating_ = false;
  bool inBarcode_ = false;  // between an open BeginTyping and EndTyping
  PressedKeys pressed_;
  bool replacing_ = false;
  bool groupFromCompositor_ = false;  // a modifiers event named the group: it is kept
  // The last group lookup: for which desktop layout and keymap, and its answer.
  std::string groupFor_;
  xkb_keymap* groupKeymap_ = nullptr;
  int group_ = -1;  // the keyboard in use was removed: the next one is said
  std::uint32_t sequence_ = 0;
  int sent_ = 0;  // characters and suffix keys of this barcode, modifiers aside
  int skipped_ = 0;
  std::string lastReport_;
};

}  // namespace

bool LibeiBuiltIn() {
  return true;
}

std::unique_ptr<KeyboardApi> MakeLibeiKeyboard(EisConnector connector, LibeiOptions options,
                                               std::string* error) {
  auto keyboard = std::make_unique<LibeiKeyboard>(std::move(connector), std::move(options));
  if (!keyboard->Connect(error)) return nullptr;
  return keyboard;
}

}  // namespace tolvane
