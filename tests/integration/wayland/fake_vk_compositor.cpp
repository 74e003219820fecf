/*
 * Runs a small Wayland server on its own thread and turns the virtual keyboard requests of its
 * clients into text that a test can compare. A keymap request gives the client's device an xkb
 * state, modifiers requests adjust that state, and each key press is looked up in it and appended
 * to text_. The handlers run inside Serve's dispatch, while tests call the public methods from
 * their own thread. The mutex guards text_ and lastKeymap_, and the flags stop_, paused_ and
 * dropRequested_ are how the loop is told what to do.
 */
#include "fake_vk_compositor.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <vector>

#include "virtual-keyboard-unstable-v1-server.h"

namespace tolvane::testing {

// One per virtual keyboard, held as the user data of its resource. The keymap and state stay null
// until a keymap is accepted.
struct FakeVkCompositor::Device {
  FakeVkCompositor* owner = nullptr;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  ~Device() {
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
};

namespace {

// For example U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82
// AC.
std::string Utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string SymText(xkb_keysym_t sym) {
  // xkb turns Return into a carriage return, so it is mapped to a newline beforehand. Keys without
  // a character, such as Shift, give an empty string.
  if (sym == XKB_KEY_Return) return "\n";
  const std::uint32_t cp = xkb_keysym_to_utf32(sym);
  return cp == 0 ? std::string() : Utf8(cp);
}

}  // namespace

struct Handlers {
  static FakeVkCompositor::Device* DeviceOf(wl_resource* resource) {
    return static_cast<FakeVkCompositor::Device*>(wl_resource_get_user_data(resource));
  }

  static void Keymap(wl_client*, wl_resource* resource, std::uint32_t format, std::int32_t fd,
                     std::uint32_t size) {
    auto* device = DeviceOf(resource);
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // A mapping outlives its descriptor, so closing here covers the error returns below too.
    close(fd);
    if (data == MAP_FAILED || format != 1) {
      device->owner->Record("[keymap unreadable]");
      return;
    }
    // The size counts the terminating NUL, which is dropped here.
    const std::string text(static_cast<const char*>(data), size ? size - 1 : 0);
    munmap(data, size);
    xkb_keymap* keymap = xkb_keymap_new_from_string(
        device->context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
      device->owner->Record("[keymap rejected]");
      return;
    }
    // The old pair is released only after the new keymap has compiled, so a rejected one leaves
    // the device as it was.
    if (device->state) xkb_state_unref(device->state);
    if (device->keymap) xkb_keymap_unref(device->keymap);
    device->keymap = keymap;
    device->state = xkb_state_new(keymap);
    std::lock_guard lock(device->owner->mutex_);
    device->owner->lastKeymap_ = text;
  }

  static void Key(wl_client*, wl_resource* resource, std::uint32_t, std::uint32_t key,
                  std::uint32_t state) {
    auto* device = DeviceOf(resource);
    if (!device->state) {
      device->owner->Record("[no keymap]");
      wl_resource_post_error(resource, ZWP_VIRTUAL_KEYBOARD_V1_ERROR_NO_KEYMAP, "no keymap");
      return;
    }
    // State 1 is a press; releases are skipped, so a press and its release record one character.
    if (state != 1) return;
    // Modifier keys type nothing themselves; the modifiers request says what they hold.
    device->owner->Record(SymText(xkb_state_key_get_one_sym(device->state, key + 8)));
  }

  static void Modifiers(wl_client*, wl_resource* resource, std::uint32_t depressed,
                        std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    auto* device = DeviceOf(resource);
    // The masks replace the earlier ones, so a modifier holds until a request without it arrives.
    if (device->state)
      xkb_state_update_mask(device->state, depressed, latched, locked, 0, 0, group);
  }

  static void Destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

  // Runs whenever the resource goes, by the client's request or with the client itself, so the
  // device is freed in this one place.
  static void FreeDevice(wl_resource* resource) { delete DeviceOf(resource); }

  static constexpr struct zwp_virtual_keyboard_v1_interface kDevice = {Keymap, Key, Modifiers,
                                                                       Destroy};

  static void Create(wl_client* client, wl_resource* manager, wl_resource*, std::uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &zwp_virtual_keyboard_v1_interface, 1, id);
    auto* device = new FakeVkCompositor::Device;
    device->owner = static_cast<FakeVkCompositor*>(wl_resource_get_user_data(manager));
    device->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    wl_resource_set_implementation(resource, &kDevice, device, FreeDevice);
  }

  static constexpr struct zwp_virtual_keyboard_manager_v1_interface kManager = {Create};

  // The data is the compositor given to wl_global_create; Create reads it back from the manager as
  // the device's owner.
  static void BindManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &zwp_virtual_keyboard_manager_v1_interface,
                                               static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &kManager, data, nullptr);
  }

  static void BindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    // The client never asks the seat for anything; it only names it.
    wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  }
};

FakeVkCompositor::FakeVkCompositor(bool offerManager) {
  display_ = wl_display_create();
  const char* name = wl_display_add_socket_auto(display_);
  socket_ = name ? name : "";
  wl_global_create(display_, &wl_seat_interface, 1, nullptr, Handlers::BindSeat);
  if (offerManager) {
    wl_global_create(display_, &zwp_virtual_keyboard_manager_v1_interface, 1, this,
                     Handlers::BindManager);
  }
  // Started last, because the display may not be used from two threads at once.
  thread_ = std::thread([this] { Serve(); });
}

FakeVkCompositor::~FakeVkCompositor() {
  stop_ = true;
  // The loop must have ended before the display is torn down; destroying the clients then frees
  // their devices.
  thread_.join();
  wl_display_destroy_clients(display_);
  wl_display_destroy(display_);
}

void FakeVkCompositor::Serve() {
  wl_event_loop* loop = wl_display_get_event_loop(display_);
  while (!stop_) {
    if (dropRequested_) {
      // Copied first, since wl_client_destroy unlinks the client from the list being walked.
      std::vector<wl_client*> clients;
      wl_client* client = nullptr;
      wl_list* list = wl_display_get_client_list(display_);
      wl_client_for_each(client, list) clients.push_back(client);
      for (wl_client* c : clients) wl_client_destroy(c);
      dropRequested_ = false;
    }
    // While paused nothing is read or sent, but drop requests and stop_ are still seen.
    if (paused_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    wl_event_loop_dispatch(loop, 5);
    wl_display_flush_clients(display_);
  }
}

void FakeVkCompositor::Record(const std::string& what) {
  std::lock_guard lock(mutex_);
  text_ += what;
}

std::string FakeVkCompositor::Text() {
  std::lock_guard lock(mutex_);
  return text_;
}

std::string FakeVkCompositor::TypeWithCurrentKeymap(int evdev) {
  std::string keymapText;
  {
    std::lock_guard lock(mutex_);
    keymapText = lastKeymap_;
  }
  // Compiles its own copy from the text, as the devices belong to the serving thread. The fresh
  // state holds no modifiers, and xkb codes are evdev codes plus 8: 30 is looked up as 38.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = xkb_keymap_new_from_string(
      context, keymapText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::string result = "[no keymap]";
  if (keymap) {
    xkb_state* state = xkb_state_new(keymap);
    result = SymText(xkb_state_key_get_one_sym(state, static_cast<xkb_keycode_t>(evdev + 8)));
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return result;
}

// Must not be called on the serving thread, which would then wait for itself.
void FakeVkCompositor::DropClients() {
  dropRequested_ = true;
  // The loop clears the request once every client is gone.
  while (dropRequested_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool FakeVkCompositor::WaitFor(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it gets at least one try even with a zero
  // timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tolvane::testing
