// The window that receives the typed barcodes in the Windows end-to-end test: one
// multi-line EDIT control with the focus. After every change it writes the control's whole
// text, UTF-8, to the file named on its command line (replaced in one step), so the test
// reads exactly what a user would see in the field, Return included as CR LF. With "-" as
// the file it writes nothing (rewriting the file at every key would slow a benchmark down).
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kClassName[] = L"TolvaneE2eTarget";
constexpr int kEditId = 100;

std::wstring g_logPath;
HWND g_edit = nullptr;

void WriteLog() {
  if (g_logPath == L"-") return;  // a benchmark reads the field itself
  const int length = GetWindowTextLengthW(g_edit);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(g_edit, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  std::string utf8;
  if (length > 0) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, utf8.data(), bytes, nullptr, nullptr);
  }
  const std::wstring temp = g_logPath + L".tmp";
  const HANDLE file =
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(temp.c_str(), g_logPath.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      g_edit = CreateWindowExW(
          WS_EX_CLIENTEDGE, L"EDIT", L"",
          WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, 10,
          10, 460, 200, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr,
          nullptr);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_CHANGE) WriteLog();
      return 0;
    case WM_ACTIVATE:
      // Whatever activates the window, the keys go to the field.
      if (LOWORD(wParam) != WA_INACTIVE) SetFocus(g_edit);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  g_logPath = commandLine;
  if (g_logPath.size() >= 2 && g_logPath.front() == L'"')
    g_logPath = g_logPath.substr(1, g_logPath.size() - 2);
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  const HWND window = CreateWindowExW(0, kClassName, L"Tolvane e2e target", WS_OVERLAPPEDWINDOW, 40,
                                      300, 500, 260, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(g_edit);
  WriteLog();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
