// A libei keyboard that types at once, for programs that have nothing else to do meanwhile:
// GLib's default context is served until the keyboard says it is ready, or why it never will.
#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/libei/libei_keyboard.h"

namespace tolvane {

inline std::unique_ptr<KeyboardApi> MakeReadyLibeiKeyboard(EisConnector connector,
                                                           LibeiOptions options,
                                                           std::string* error) {
  auto answer = std::make_shared<std::optional<std::string>>();
  auto later = std::move(options.ready);
  options.ready = [answer, later](const std::string& failure) {
    if (!*answer) *answer = failure;
    if (later) later(failure);
  };
  auto keyboard = MakeLibeiKeyboard(std::move(connector), std::move(options), error);
  // The keyboard gives its own answer within its time limit.
  while (keyboard && !*answer) g_main_context_iteration(nullptr, TRUE);
  if (keyboard && !(*answer)->empty()) {
    *error = **answer;
    keyboard.reset();
  }
  return keyboard;
}

}  // namespace tolvane
