/*
 * Runs an EIS server on a thread of its own, gives clients a keyboard with an XKB keymap and turns
 * the key events they send into text. Serve() does the libeis work once the thread is up;
 * NewClientFd and RemoveDevices only set a flag under mutex_ and wait on changed_ until the loop
 * has acted. A client connects, is offered a seat, binds it and gets a device from AddKeyboard.
 * Its keys then run through that device's xkb state, and the characters collect in text_.
 */
#include "fake_eis_server.h"

#include <libeis.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

namespace tolvane::testing {
namespace {

// Encodes code points up to U+FFFF in one to three bytes. U+00E9 takes the middle branch: 0xE9 >>
// 6 is 3, giving C3, and the low six bits, 0x29, give A9.
std::string Utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Hangs off the eis context as its user data. Each key in `states` holds a device reference that
// must be dropped with its entry; the state is null when the keymap is raw.
struct Keyboards {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  std::map<eis_device*, xkb_state*> states;
};

Keyboards& KeyboardsOf(eis* server) {
  return *static_cast<Keyboards*>(eis_get_user_data(server));
}

}  // namespace

// With rawKeymap, `layouts` is the keymap text itself and is never compiled, so keys are not
// decoded into text. The thread starts last because Serve() uses everything set up before it.
FakeEisServer::FakeEisServer(std::string layouts, std::uint32_t activeGroup, bool rawKeymap)
    : layouts_(std::move(layouts)), activeGroup_(activeGroup), rawKeymap_(rawKeymap) {
  auto* keyboards = new Keyboards;
  keyboards->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!rawKeymap_) {
    xkb_rule_names names{};
    names.layout = layouts_.c_str();
    keyboards->keymap =
        xkb_keymap_new_from_names(keyboards->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  eis_ = eis_new(keyboards);
  eis_setup_backend_fd(eis_);
  thread_ = std::thread([this] { Serve(); });
}

FakeEisServer::~FakeEisServer() {
  stop_ = true;
  // Nothing below may run while Serve() still uses the devices and states.
  thread_.join();
  auto* keyboards = &KeyboardsOf(eis_);
  for (auto& [device, state] : keyboards->states) {
    xkb_state_unref(state);
    eis_device_unref(device);
  }
  eis_unref(eis_);
  if (keyboards->keymap) xkb_keymap_unref(keyboards->keymap);
  xkb_context_unref(keyboards->context);
  delete keyboards;
}

std::string FakeEisServer::KeymapText() const {
  if (rawKeymap_) return layouts_;
  char* text = xkb_keymap_get_as_string(KeyboardsOf(eis_).keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string result(text);
  std::free(text);
  return result;
}

// Must not be called on the server thread, which would then wait for itself.
int FakeEisServer::NewClientFd() {
  std::unique_lock lock(mutex_);
  wantFd_ = true;
  changed_.wait(lock, [this] { return !wantFd_; });
  return fd_;
}

void FakeEisServer::RemoveDevices(bool addAnother) {
  std::unique_lock lock(mutex_);
  wantRemove_ = true;
  addAnother_ = addAnother;
  changed_.wait(lock, [this] { return !wantRemove_; });
}

std::string FakeEisServer::Text() {
  std::lock_guard lock(mutex_);
  return text_;
}

// Runs `done` on the calling thread with no lock held, so it may call Text().
bool FakeEisServer::WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void FakeEisServer::Serve() {
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      if (wantFd_) {
        fd_ = eis_backend_fd_add_client(eis_);
        wantFd_ = false;
        changed_.notify_all();
      }
      if (wantRemove_) {
        auto& keyboards = KeyboardsOf(eis_);
        std::vector<eis_seat*> seats;
        for (auto& [device, state] : keyboards.states) {
          // The seat needs its own reference to outlive its device. New keyboards wait until the
          // map is cleared; added inside this loop, they could be removed again at once.
          seats.push_back(eis_seat_ref(eis_device_get_seat(device)));
          eis_device_remove(device);
          xkb_state_unref(state);
          eis_device_unref(device);
        }
        keyboards.states.clear();
        for (eis_seat* seat : seats) {
          if (addAnother_) AddKeyboard(seat);
          eis_seat_unref(seat);
        }
        wantRemove_ = false;
        changed_.notify_all();
      }
    }
    pollfd p{eis_get_fd(eis_), POLLIN, 0};
    // The 5 ms timeout bounds how long a request or stop_ goes unnoticed when no client sends
    // anything.
    poll(&p, 1, 5);
    eis_dispatch(eis_);
    while (eis_event* event = eis_get_event(eis_)) {
      OnEvent(event);
      eis_event_unref(event);
    }
  }
}

// Runs with mutex_ held from RemoveDevices' request and without it from a seat bind, so it must
// not lock mutex_ itself.
void FakeEisServer::AddKeyboard(eis_seat* seat) {
  auto& keyboards = KeyboardsOf(eis_);
  eis_device* device = eis_seat_new_device(seat);
  eis_device_configure_name(device, "test keyboard");
  eis_device_configure_capability(device, EIS_DEVICE_CAP_KEYBOARD);
  const std::string text = KeymapText();
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (write(fd, text.c_str(), text.size() + 1) < 0) return;
  eis_keymap* keymap = eis_device_new_keymap(device, EIS_KEYMAP_TYPE_XKB, fd, text.size() + 1);
  close(fd);
  // The keymap has to be attached before the device is added, and the client may send keys only
  // once the device is resumed.
  eis_keymap_add(keymap);
  eis_keymap_unref(keymap);
  eis_device_add(device);
  eis_device_resume(device);
  xkb_state* state = keyboards.keymap ? xkb_state_new(keyboards.keymap) : nullptr;
  if (state) xkb_state_update_mask(state, 0, 0, 0, 0, 0, activeGroup_);
  keyboards.states[device] = state;
}

void FakeEisServer::OnEvent(eis_event* event) {
  auto& keyboards = KeyboardsOf(eis_);
  switch (eis_event_get_type(event)) {
    case EIS_EVENT_CLIENT_CONNECT: {
      eis_client* client = eis_event_get_client(event);
      eis_client_connect(client);
      eis_seat* seat = eis_client_new_seat(client, "seat0");
      eis_seat_configure_capability(seat, EIS_DEVICE_CAP_KEYBOARD);
      eis_seat_add(seat);
      eis_seat_unref(seat);
      break;
    }
    case EIS_EVENT_SEAT_BIND: {
      if (!eis_event_seat_has_capability(event, EIS_DEVICE_CAP_KEYBOARD)) break;
      AddKeyboard(eis_event_get_seat(event));
      break;
    }
    case EIS_EVENT_KEYBOARD_KEY: {
      auto it = keyboards.states.find(eis_event_get_device(event));
      if (it == keyboards.states.end() || !it->second) break;
      // XKB keycodes are evdev codes plus 8: KEY_A, 30, becomes 38.
      const xkb_keycode_t key = eis_event_keyboard_get_key(event) + 8;
      const bool press = eis_event_keyboard_get_key_is_press(event);
      xkb_state* state = it->second;
      // The group locked since the last key (a switch between barcodes, no key held).
      if (xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_LOCKED) != activeGroup_) {
        // The call replaces the whole state, so the modifiers are read back and passed in again;
        // zeros would drop a held Shift.
        xkb_state_update_mask(state, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                              xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                              xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED), 0, 0,
                              activeGroup_);
      }
      if (press) {
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(it->second, key);
        const std::uint32_t cp = xkb_keysym_to_utf32(sym);
        std::lock_guard lock(mutex_);
        // Return maps to U+000D, which the test for 0x20 would discard, so it has its own case.
        // Shift and other modifiers have no character and add nothing.
        if (sym == XKB_KEY_Return) {
          text_ += "\n";
        } else if (cp >= 0x20) {
          text_ += Utf8(cp);
        }
      }
      // Updated after the symbol is read, so a key is decoded with the modifiers pressed before
      // it: Shift down, then A down, gives "A".
      xkb_state_update_key(it->second, key, press ? XKB_KEY_DOWN : XKB_KEY_UP);
      break;
    }
    default:
      break;
  }
}

}  // namespace tolvane::testing
