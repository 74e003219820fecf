#include "platform/x11/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "platform/control_chars.h"
#include "platform/pressed_keys.h"
#include "platform/xkb/xkb_layout.h"

namespace tolvane {
namespace {

// How long a temporary key binding stays after its key was typed. Clients fetch the new
// keymap when told of the change and read the key event after that; a binding undone at
// once made Qt lose the character, while a few milliseconds later it always arrived.
constexpr auto kRebindSettle = std::chrono::milliseconds(40);
// After a barcode nothing waits for the bindings, so they stay longer than that: a window
// whose program is slow to read its events (a loaded machine) still finds the character.
constexpr auto kUnbindAfterBarcode = std::chrono::milliseconds(250);

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kVkCapital = 0x14;

// Xlib's default handler ends the process on any protocol error. A failed rebinding (or a
// server that refuses a lock change) must cost at most one character, never the program.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

class X11Keyboard : public KeyboardApi {
 public:
  X11Keyboard(Display* dpy, xcb_connection_t* xcb, xkb_context* context, std::int32_t deviceId,
              int xkbEventBase)
      : dpy_(dpy), xcb_(xcb), context_(context), deviceId_(deviceId), xkbEventBase_(xkbEventBase) {}

  ~X11Keyboard() override {
    StopUnbindTimer();
    RestoreBindings();
    XFlush(dpy_);
    layout_.reset();
    xkb_context_unref(context_);
    xcb_disconnect(xcb_);
    XCloseDisplay(dpy_);
  }

  bool LoadKeymap(std::string* error) {
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(context_, xcb_, deviceId_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
      if (error) *error = "cannot read the keyboard map from the X server";
      return false;
    }
    layout_ = std::make_unique<XkbLayout>(keymap);
    xkb_keymap_unref(keymap);
    FindSpareKeycodes();
    return true;
  }

  Hkl GetKeyboardLayout() override {
    RefreshKeymapIfChanged();
    return reinterpret_cast<Hkl>(layout_.get());
  }

  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl /*layout*/) override {
    // The X server can deliver the separators themselves through a spare keycode, which
    // every layout receives the same way.
    if (IsSeparatorChar(ch)) return VKS_NO_KEY;
    return layout_->VkKeyScan(ch);
  }

  void KeyEvent(std::uint8_t vk, bool keyUp) override {
    // AltGr on the key the server's keymap has for it.
    const int evdev = layout_->EvdevForKey(vk);
    if (evdev < 0) return;
    if (vk == kVkCapital && !keyUp) capsPressed_ = true;
    const auto keycode = static_cast<unsigned>(evdev + 8);
    XTestFakeKeyEvent(dpy_, keycode, keyUp ? False : True, CurrentTime);
    pressed_.Note(keycode, keyUp);
  }

  // XTest requests wait in Xlib's buffer until it fills or is flushed: a pause would space
  // nothing without this.
  void DeliverQueued() override { XFlush(dpy_); }
  // A character is a few requests in Xlib's buffer: 32 of them take well under a millisecond,
  // and fewer flushes keep the server's batches as large as they were.
  int StepsPerSlice() const override { return 32; }

  void ReleasePressed() override {
    for (unsigned keycode : pressed_.TakeAll())
      XTestFakeKeyEvent(dpy_, keycode, False, CurrentTime);
    XFlush(dpy_);
  }

  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) override {
    if (ch < 0x80) return VkKeyScanEx(static_cast<unsigned char>(ch), layout);
    return layout_->VkKeyScanUnicode(ch);
  }

  // The spare key code takes any character, the separators included.
  bool TypesSeparatorsAsCharacters() const override { return true; }

  bool TypeCharByOtherMeans(unsigned char ch) override {
    const char32_t cp = XkbLayout::Cp1252ToUnicode(ch);
    if (cp == 0) return false;
    return TypeUnicodeByOtherMeans(cp);
  }

  bool TypeUnicodeByOtherMeans(char32_t cp) override {
    const xkb_keysym_t sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp));
    if (sym == XKB_KEY_NoSymbol) return false;
    const int keycode = KeycodeFor(sym);
    if (keycode < 0) return false;
    XTestFakeKeyEvent(dpy_, static_cast<unsigned>(keycode), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, static_cast<unsigned>(keycode), False, CurrentTime);
    lastSpareKey_ = Clock::now();
    return true;
  }

  TypingGate BeginTyping() override {
    RefreshKeymapIfChanged();
    inBarcode_ = true;
    capsPressed_ = false;
    XkbStateRec state{};
    capsWasOn_ = false;
    savedGroup_ = 0;
    if (XkbGetState(dpy_, XkbUseCoreKbd, &state) == Success) {
      // Caps Lock would invert every letter (Shift is already held for capitals), and the
      // lookups are made in the first group: both are set aside for the barcode only.
      capsWasOn_ = (state.locked_mods & LockMask) != 0;
      savedGroup_ = state.locked_group;
    }
    if (capsWasOn_) XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, 0);
    if (savedGroup_ != 0) XkbLockGroup(dpy_, XkbUseCoreKbd, 0);
    return TypingGate::Open();
  }

  void EndTyping() override {
    inBarcode_ = false;
    // The bindings outlive the barcode, undone by a timer of the loop; the next barcode undoes
    // them first should it come sooner.
    if (!bound_.empty()) {
      XSync(dpy_, False);
      StartUnbindTimer();
    }
    if (capsWasOn_) {
      // The lock was cleared for the barcode, so whatever it is now is the work of a
      // {CAPSLOCK} suffix key; that toggle applies to the user's own state.
      bool nowOn = false;
      XkbStateRec state{};
      if (capsPressed_ && XkbGetState(dpy_, XkbUseCoreKbd, &state) == Success) {
        nowOn = (state.locked_mods & LockMask) != 0;
      }
      XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, nowOn ? 0 : LockMask);
    }
    if (savedGroup_ != 0) XkbLockGroup(dpy_, XkbUseCoreKbd, savedGroup_);
    XFlush(dpy_);
  }

 private:
  void RefreshKeymapIfChanged() {
    // Between barcodes the last one's bindings have settled (its pause after it came first)
    // and go before the keymap is read again. After a cut the next barcode may start at once:
    // they then stay for it, and the keymap is read once the timer has undone them.
    if (!inBarcode_ && !bound_.empty() && Clock::now() >= lastSpareKey_ + kRebindSettle)
      RestoreBindings();
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      if (event.type == MappingNotify) {
        keymapChanged_ = true;
      } else if (event.type == xkbEventBase_) {
        const auto& any = reinterpret_cast<const XkbAnyEvent&>(event);
        if (any.xkb_type == XkbNewKeyboardNotify || any.xkb_type == XkbMapNotify) {
          keymapChanged_ = true;
        }
      }
    }
    // Our own temporary bindings are reported too; they are undone before a new keymap is read.
    if (keymapChanged_ && bound_.empty()) {
      keymapChanged_ = false;
      LoadKeymap(nullptr);  // on failure the previous keymap stays in use
    }
  }

  // Key codes that the server's map leaves without any keysym, highest first: these can
  // carry a character for the length of a barcode.
  void FindSpareKeycodes() {
    spare_.clear();
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(dpy_, &minKeycode, &maxKeycode);
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minKeycode),
                                       maxKeycode - minKeycode + 1, &perKeycode);
    if (!syms) return;
    for (int kc = maxKeycode; kc >= minKeycode; --kc) {
      bool empty = true;
      for (int i = 0; i < perKeycode; ++i) {
        if (syms[(kc - minKeycode) * perKeycode + i] != NoSymbol) empty = false;
      }
      if (empty) spare_.push_back(kc);
    }
    XFree(syms);
  }

  // A key code that types `sym` in this barcode: one already bound to it, else a spare one
  // bound now. When every spare key is taken, the bindings made so far are let settle and
  // undone first, so the key codes can be used again (a barcode with more characters that no
  // key makes than the server has spare key codes: the one wait left on the loop, at most the
  // settle time). -1 when none can be had.
  int KeycodeFor(xkb_keysym_t sym) {
    if (auto it = bound_.find(sym); it != bound_.end()) return it->second;
    if (bound_.size() >= spare_.size()) RestoreBindings();
    if (bound_.size() >= spare_.size()) return -1;
    const int keycode = spare_[bound_.size()];
    // Both levels carry the character, so a held Shift does not change it.
    KeySym both[2] = {static_cast<KeySym>(sym), static_cast<KeySym>(sym)};
    XChangeKeyboardMapping(dpy_, keycode, 2, both, 1);
    bound_.emplace(sym, keycode);
    return keycode;
  }

  // Undoes the temporary bindings. Reached from the timer, or from a barcode that follows,
  // they have settled; only a barcode that runs out of spare key codes (or the end of the
  // program right after a barcode) waits for what is left of the settle time.
  void RestoreBindings() {
    StopUnbindTimer();
    if (bound_.empty()) return;
    XSync(dpy_, False);
    const auto settled = lastSpareKey_ + kRebindSettle;
    if (Clock::now() < settled) std::this_thread::sleep_until(settled);
    for (const auto& [sym, keycode] : bound_) {
      KeySym none[1] = {NoSymbol};
      XChangeKeyboardMapping(dpy_, keycode, 1, none, 1);
    }
    bound_.clear();
    XSync(dpy_, False);
  }

  // A one-shot on GLib's default main context, which the program's loop serves.
  void StartUnbindTimer() {
    StopUnbindTimer();
    const auto ms = kUnbindAfterBarcode.count();
    unbindTimer_ = g_timeout_add(static_cast<guint>(ms), &X11Keyboard::OnUnbindTimer, this);
  }
  void StopUnbindTimer() {
    if (unbindTimer_ != 0) g_source_remove(unbindTimer_);
    unbindTimer_ = 0;
  }
  static gboolean OnUnbindTimer(gpointer self) {
    auto* keyboard = static_cast<X11Keyboard*>(self);
    keyboard->unbindTimer_ = 0;  // removed by GLib on return
    if (!keyboard->inBarcode_) keyboard->RestoreBindings();
    return G_SOURCE_REMOVE;
  }

  Display* dpy_;
  xcb_connection_t* xcb_;
  xkb_context* context_;
  std::int32_t deviceId_;
  int xkbEventBase_;
  std::unique_ptr<XkbLayout> layout_;
  std::vector<int> spare_;
  std::map<xkb_keysym_t, int> bound_;
  PressedKeys pressed_;
  bool keymapChanged_ = false;
  bool capsWasOn_ = false;
  bool capsPressed_ = false;
  int savedGroup_ = 0;
  bool inBarcode_ = false;          // between BeginTyping and EndTyping
  Clock::time_point lastSpareKey_;  // when the last character through a spare key code went
  guint unbindTimer_ = 0;
};

}  // namespace

std::unique_ptr<KeyboardApi> MakeX11Keyboard(std::string* error) {
  auto fail = [error](const std::string& message) -> std::unique_ptr<KeyboardApi> {
    if (error) *error = message;
    return nullptr;
  };
  const char* name = std::getenv("DISPLAY");
  const std::string displayName = name ? name : "";
  if (displayName.empty()) return fail("no X display: DISPLAY is not set");

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return fail("cannot open X display '" + displayName + "'");
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(dpy);
    return fail("the X server on '" + displayName + "' has no XTest extension");
  }
  int opcode = 0, xkbEventBase = 0, xkbErrorBase = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &opcode, &xkbEventBase, &xkbErrorBase, &major, &minor)) {
    XCloseDisplay(dpy);
    return fail("the X server on '" + displayName + "' has no XKB extension");
  }
  XSetErrorHandler(IgnoreXError);
  XkbSelectEvents(dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);

  // The keymap is read through xkbcommon on a connection of its own (Xlib here has no
  // shared XCB connection to lend).
  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  if (!xcb || xcb_connection_has_error(xcb)) {
    if (xcb) xcb_disconnect(xcb);
    XCloseDisplay(dpy);
    return fail("cannot open X display '" + displayName + "' for its keyboard map");
  }
  if (!xkb_x11_setup_xkb_extension(
          xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    xcb_disconnect(xcb);
    XCloseDisplay(dpy);
    return fail("the X server on '" + displayName + "' has no usable XKB extension");
  }
  const std::int32_t deviceId = xkb_x11_get_core_keyboard_device_id(xcb);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (deviceId < 0 || !context) {
    if (context) xkb_context_unref(context);
    xcb_disconnect(xcb);
    XCloseDisplay(dpy);
    return fail("cannot find the core keyboard of X display '" + displayName + "'");
  }
  auto keyboard = std::make_unique<X11Keyboard>(dpy, xcb, context, deviceId, xkbEventBase);
  if (!keyboard->LoadKeymap(error)) return nullptr;
  return keyboard;
}

}  // namespace tolvane
