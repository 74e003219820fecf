// <windows.h> for code that also uses the platform interfaces; include this instead of it.
// The interfaces come first, because <windows.h> defines some of their constants (NOPARITY,
// VK_LSHIFT, ...) as macros; and the A/W macros that would rename the interfaces' CreateFile,
// QueryDosDevice and VkKeyScanEx are undone. Win32 calls are made by their explicit names
// (CreateFileA, ...).
#pragma once

// clang-format off
#include "platform/file_api.h"
#include "platform/keyboard_api.h"
#include "platform/serial_api.h"

#include <windows.h>
// clang-format on

#undef CreateFile
#undef QueryDosDevice
#undef VkKeyScanEx
