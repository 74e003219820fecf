// <windows.h> for the code that also uses the platform interfaces: the interfaces' CreateFile,
// QueryDosDevice and VkKeyScanEx would otherwise be renamed by the Win32 A/W macros. The Win32
// calls themselves are made by their explicit names (CreateFileA, ...).
#pragma once

#include <windows.h>

#undef CreateFile
#undef QueryDosDevice
#undef VkKeyScanEx
