// Keystrokes through an EIS connection: the compositor hands out a keyboard device with its
// own keymap, and keys are sent as key codes looked up in that keymap, in the group that types
// the layout the user has chosen on the desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/say.h"
#include "platform/keyboard_api.h"

namespace tolvane {

// Hands out a new EIS connection (the portal's ConnectToEIS; a test's server): a descriptor
// the keyboard then owns, or -1 with *error set.
using EisConnector = std::function<int(std::string* error)>;

struct LibeiOptions {
  // The desktop's active layout ("de", "us:intl"), asked at every new device: the group of the
  // device's keymap that types the same is the one used.
  std::function<std::string()> activeLayout;
  // A fresh seat announces its first keyboard to the clients only when the device appears:
  // keys sent before they bound it are lost. A resumed keyboard types only this long after.
  std::uint32_t firstKeyWaitMs = 500;
  // How long a connection may take to offer a resumed keyboard, at the start and after the
  // compositor removed the one in use.
  std::uint32_t connectTimeoutMs = 5000;
  // Told from GLib's default context, never from inside a call on the keyboard (so the
  // keyboard may be destroyed from it): "" each time a keyboard becomes ready to type, or,
  // before the first one, why none will (no keyboard in time, a keymap xkbcommon rejects, no
  // group with the desktop's layout, the connection ended). May be empty.
  std::function<void(const std::string& failure)> ready;
  // One line each time the connection's state changes.
  Say say;
  // The connection ended (the compositor removed the seat or hung up), told once, when it is
  // seen: whoever handed it out can make a new one before the next barcode. May be empty.
  std::function<void(const std::string& why)> lost;
};

// Whether this build has libei at all.
bool LibeiBuiltIn();

// Connects without waiting: the keyboard is offered later, on GLib's default context, and
// until it is ready every barcode is refused (LibeiOptions::ready says when). Null with *error
// when there is no connection to use.
std::unique_ptr<KeyboardApi> MakeLibeiKeyboard(EisConnector connector, LibeiOptions options,
                                               std::string* error);

}  // namespace tolvane
