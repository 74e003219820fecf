// DLLs of Windows that are not KnownDLLs, loaded from System32 and nowhere else. Imported by
// name, such a DLL is looked for beside the exe first: a copy unpacked in Downloads shares its
// folder with whatever else was downloaded, and a file of that name there would run as
// Tolvane. scripts/check-windows-imports keeps them out of the import table.
#pragma once

#include <string>

#include "platform/win32/win32_api.h"

namespace tolvane {

// The module, or null with `failure` set to the call and the reason.
HMODULE LoadSystemDll(const wchar_t* name, std::string& failure);

// From here on, DLLs that the system's own code loads by name come from System32 only.
// Where Windows cannot (Windows 7 without KB2533623) nothing changes.
void LoadLibrariesFromSystem32Only();

}  // namespace tolvane
