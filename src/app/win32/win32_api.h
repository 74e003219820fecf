// The Windows headers for the host. <windows.h> defines as macros several names that the
// neutral headers declare as constants of their own (NIF_ICON, IDOK, BST_CHECKED, CB_ERR,
// BN_CLICKED, VK_LSHIFT, ...), with the same values: the neutral headers come first, so
// that their declarations are read before the macros exist.
#pragma once

#include "app/dialog_commands.h"
#include "app/notify_icon_data.h"
#include "app/tolvane_app.h"
#include "app/tolvane_dlg.h"
#include "settings/control_models.h"

// <windows.h>, with the A/W macros that would rename the platform interfaces' calls undone.
// clang-format off
#include "platform/win32/win32_api.h"
#include <shellapi.h>
// clang-format on

// DialogHost::LoadIcon is a member of ours, not the LoadIconA/LoadIconW macro.
#undef LoadIcon
