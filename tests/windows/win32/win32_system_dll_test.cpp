// System DLLs loaded from System32 only, against a DLL planted beside the program (the build
// puts planted_probe.dll there): a plain load takes the planted one, ours never does. Under
// Wine, whose loader follows the same search flags.
#include "platform/win32/win32_system_dll.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32_error.h"

namespace tolvane {
namespace {

TEST(Win32SystemDll, OnlySystem32IsSearched) {
  // The rig: the planted DLL is where a plain load looks first.
  HMODULE planted = ::LoadLibraryW(L"planted_probe.dll");
  ASSERT_NE(planted, nullptr) << "planted_probe.dll is not beside the test program";
  ::FreeLibrary(planted);

  std::string failure;
  EXPECT_EQ(LoadSystemDll(L"planted_probe.dll", failure), nullptr);
  EXPECT_EQ(failure, "LoadLibraryExW planted_probe.dll: " + Win32ErrorText(ERROR_MOD_NOT_FOUND));

  failure.clear();
  EXPECT_NE(LoadSystemDll(L"wtsapi32.dll", failure), nullptr);
  EXPECT_EQ(failure, "");

  // From here on the whole process loads by name from System32 only: the last step, as it
  // cannot be undone.
  LoadLibrariesFromSystem32Only();
  EXPECT_EQ(::LoadLibraryW(L"planted_probe.dll"), nullptr);
  EXPECT_NE(::LoadLibraryW(L"wtsapi32.dll"), nullptr);
}

}  // namespace
}  // namespace tolvane
