/*
 * Answers for the libei keyboard in builds without it: making one fails at once and never calls
 * the connector.
 */
#include "platform/libei/libei_keyboard.h"

namespace tolvane {

bool LibeiBuiltIn() {
  return false;
}

std::unique_ptr<KeyboardApi> MakeLibeiKeyboard(EisConnector, LibeiOptions, std::string* error) {
  *error =
      "this build has no libei (Debian 12 lacks it; the Debian 13 package types through the "
      "desktop's portal)";
  return nullptr;
}

}  // namespace tolvane
