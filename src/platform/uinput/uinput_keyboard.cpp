#include "platform/uinput/uinput_keyboard.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

// Every key the virtual-key table can reach; readers classify the device as a keyboard
// from these.
std::vector<int> ReachableKeys() {
  std::vector<int> codes;
  for (int vk = 0; vk < 256; ++vk) {
    const int code = XkbLayout::EvdevForVk(static_cast<std::uint8_t>(vk));
    if (code > 0) codes.push_back(code);
  }
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

}  // namespace

UinputKeyboard::UinputKeyboard(std::unique_ptr<XkbLayout> layout, UinputOptions options)
    : UinputKeyboard(std::make_unique<LayoutFollower>(std::move(layout)), std::move(options)) {}

UinputKeyboard::UinputKeyboard(std::unique_ptr<LayoutFollower> layout, UinputOptions options)
    : layout_(std::move(layout)), device_(std::move(options)) {}

bool UinputKeyboard::Create(std::string* error) {
  if (!device_.Create(ReachableKeys(), error)) return false;
  layout_->Refresh();
  return true;
}

// Asked once per barcode, before its first lookup.
Hkl UinputKeyboard::GetKeyboardLayout() {
  return reinterpret_cast<Hkl>(&layout_->Refresh());
}

std::uint16_t UinputKeyboard::VkKeyScanEx(unsigned char ch, Hkl /*layout*/) {
  return layout_->Layout().VkKeyScan(ch);
}

void UinputKeyboard::KeyEvent(std::uint8_t vk, bool keyUp) {
  // AltGr on the key the system's keymap has for it; the layout can change between barcodes,
  // never within one (it is refreshed only when a barcode's layout is asked for).
  const int code = layout_->Layout().EvdevForKey(vk);
  // A key whose release failed stays noted, so that ReleasePressed tries it again.
  if (code > 0 && device_.SendKey(code, !keyUp)) pressed_.Note(static_cast<unsigned>(code), keyUp);
}

void UinputKeyboard::ReleasePressed() {
  for (unsigned code : pressed_.TakeAll()) device_.SendKey(static_cast<int>(code), false);
}

bool UinputKeyboard::TypeCharByOtherMeans(unsigned char /*ch*/) {
  return false;
}

std::uint16_t UinputKeyboard::VkKeyScanUnicode(char32_t ch, Hkl /*layout*/) {
  return layout_->Layout().VkKeyScanUnicode(ch);
}

std::unique_ptr<KeyboardApi> MakeUinputKeyboard(const std::string& layoutSpec, std::string* error) {
  auto layout = XkbLayout::FromLayoutArgument(layoutSpec, error);
  if (!layout) return nullptr;
  return MakeUinputKeyboard(std::make_unique<LayoutFollower>(std::move(layout)), error);
}

std::unique_ptr<KeyboardApi> MakeUinputKeyboard(std::unique_ptr<LayoutFollower> layout,
                                                std::string* error) {
  auto keyboard = std::make_unique<UinputKeyboard>(std::move(layout));
  if (!keyboard->Create(error)) return nullptr;
  return keyboard;
}

}  // namespace tolvane
