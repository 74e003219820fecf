#include "platform/trace/trace_keyboard.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/pressed_keys.h"
#include "platform/xkb/layout_follower.h"
#include "platform/xkb/xkb_layout.h"

namespace tolvane {
namespace {

class TraceKeyboard : public KeyboardApi {
 public:
  TraceKeyboard(std::ostream& out, std::unique_ptr<LayoutFollower> layout)
      : out_(out), layout_(std::move(layout)) {}

  // Asked once per barcode, before its first lookup.
  Hkl GetKeyboardLayout() override { return reinterpret_cast<Hkl>(&layout_->Refresh()); }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl /*layout*/) override {
    return layout_->Layout().VkKeyScan(ch);
  }
  void KeyEvent(std::uint8_t vk, bool keyUp) override {
    char line[16];
    std::snprintf(line, sizeof line, "key %02X %s\n", vk, keyUp ? "up" : "down");
    out_ << line;
    pressed_.Note(vk, keyUp);
  }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl /*layout*/) override {
    return layout_->Layout().VkKeyScanUnicode(ch);
  }
  bool TypesSeparatorsAsCharacters() const override { return true; }
  bool TypeCharByOtherMeans(unsigned char ch) override {
    const char32_t cp = XkbLayout::Cp1252ToUnicode(ch);
    if (cp == 0) return false;  // a byte Windows-1252 leaves undefined is no character
    return TypeUnicodeByOtherMeans(cp);
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override {
    // At least four hex digits; a character past U+FFFF takes its five or six, as Unicode
    // writes it (U+1F600).
    char line[24];
    std::snprintf(line, sizeof line, "char U+%04X\n", static_cast<unsigned>(ch));
    out_ << line;
    return true;
  }
  // The program's pauses are real: whoever reads the trace sees the barcode's timing.
  void EndTyping() override { out_.flush(); }
  // A reader watching a paced barcode sees each key when it is typed.
  void DeliverQueued() override { out_.flush(); }
  // A character is a line or four of buffered text: 32 of them take well under a millisecond.
  int StepsPerSlice() const override { return 32; }
  void ReleasePressed() override {
    for (unsigned vk : pressed_.TakeAll()) KeyEvent(static_cast<std::uint8_t>(vk), true);
    out_.flush();
  }

 private:
  std::ostream& out_;
  PressedKeys pressed_;
  std::unique_ptr<LayoutFollower> layout_;
};

}  // namespace

std::unique_ptr<KeyboardApi> MakeTraceKeyboard(std::ostream& out, const std::string& layoutName,
                                               std::string* error) {
  auto layout = XkbLayout::FromLayoutArgument(layoutName, error);
  if (!layout) return nullptr;
  return MakeTraceKeyboard(out, std::make_unique<LayoutFollower>(std::move(layout)));
}

std::unique_ptr<KeyboardApi> MakeTraceKeyboard(std::ostream& out,
                                               std::unique_ptr<LayoutFollower> layout) {
  layout->Refresh();
  return std::make_unique<TraceKeyboard>(out, std::move(layout));
}

}  // namespace tolvane
