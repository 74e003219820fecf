// Keystrokes through the virtual-keyboard protocol of wlroots compositors (sway, labwc, cage):
// a keyboard device of our own on the compositor's seat, reaching native Wayland windows.
//
// The keymap uploaded is the user's layout, so every key the emitter presses means what the
// user expects. A character that layout lacks is typed with a one-key keymap made for it; the
// user's keymap is uploaded again before the barcode ends, so the next key of any keyboard
// reads as the user's layout.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/say.h"
#include "platform/keyboard_api.h"
#include "platform/xkb/xkb_layout.h"

namespace tolvane {

// Receives the line said at start (compositor, display, layout), then one line each time the
// connection's state changes (lost, back, cannot come back).

struct WaylandVkOptions {
  std::string display;  // empty: $WAYLAND_DISPLAY, as every Wayland client does
  // How long a new device is left alone before its first key: a seat that gets its first
  // keyboard announces it to the clients, and keys sent before they have bound it are lost.
  // A barcode that comes sooner is dropped with the reason rather than waited for; the end of
  // the time is told to the gate's listener on GLib's default main context.
  std::uint32_t settleMs = 500;
  Say say;  // may be empty
};

// Connects, creates the device and uploads the layout's keymap. Null with *error saying why
// (no compositor, no virtual-keyboard support, refused).
std::unique_ptr<KeyboardApi> MakeWaylandVkKeyboard(std::unique_ptr<XkbLayout> layout,
                                                   WaylandVkOptions options, std::string* error);

// The same with the layout named by `layoutSpec` ("LAYOUT[:VARIANT]"), or the system's
// keyboard configuration (else us) when it is empty.
std::unique_ptr<KeyboardApi> MakeWaylandVkKeyboard(const std::string& layoutSpec,
                                                   WaylandVkOptions options, std::string* error);

}  // namespace tolvane
