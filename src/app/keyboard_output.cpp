#include "app/keyboard_output.h"

#include <cstdlib>

#include "platform/trace/trace_keyboard.h"
#include "platform/uinput/uinput_keyboard.h"
#include "platform/x11/x11_keyboard.h"

namespace tolvane {

std::unique_ptr<KeyboardApi> MakeKeyboardOutput(const CommandLine& line, std::ostream& trace,
                                                std::string* error) {
  std::string why;
  switch (line.output) {
    case OutputKind::Trace: {
      auto keyboard = MakeTraceKeyboard(trace, line.layout, &why);
      if (!keyboard) *error = "trace output: " + why;
      return keyboard;
    }
    case OutputKind::X11: {
      auto keyboard = MakeX11Keyboard(&why);
      if (!keyboard) *error = "X11 output: " + why;
      return keyboard;
    }
    case OutputKind::Uinput: {
      auto keyboard = MakeUinputKeyboard(line.layout, &why);
      if (!keyboard) *error = "uinput output: " + why;
      return keyboard;
    }
    case OutputKind::Auto:
      break;
  }
  std::string x11Why = "no display (DISPLAY is not set)";
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    if (auto keyboard = MakeX11Keyboard(&x11Why)) return keyboard;
  }
  if (auto keyboard = MakeUinputKeyboard(line.layout, &why)) return keyboard;
  *error = "no way to type keystrokes: X11: " + x11Why + "; uinput: " + why +
           " (see --output, and the README on uinput permissions)";
  return nullptr;
}

}  // namespace tolvane
