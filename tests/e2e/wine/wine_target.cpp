// The window that receives the typed barcodes in the Windows end-to-end test: one
// multi-line EDIT control with the focus. After every change it writes the control's whole
// text, UTF-8, to the file named on its command line (replaced in one step), so the test
// reads exactly what a user would see in the field, Return included as CR LF. With "-" as
// the file it writes nothing (rewriting the file at every key would slow a benchmark down).
// It also keeps every key press and every character (WM_CHAR) it receives, with the system's own
// message time, and on a WM_COPYDATA naming a file (the probe's "target-keys") writes them there
// with the keys the system holds down at that moment.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kClassName[] = L"TolvaneE2eTarget";
constexpr int kEditId = 100;

std::wstring g_logPath;
HWND g_edit = nullptr;

struct KeyMessage {
  bool character;  // WM_CHAR (code: the UTF-16 unit), else a key press (code: the virtual key)
  WPARAM code;
  LONG time;
};
// In memory until asked for: a file write per key would pace the keys it measures.
std::vector<KeyMessage> g_keys;

// What the probe's WM_COPYDATA asks for (dwData).
constexpr ULONG_PTR kReportKeys = 1;
constexpr ULONG_PTR kReportKeysAndForget = 2;

// The step of the clock that stamps messages, seen by posting messages to this window one
// after another and watching their times change: the resolution of the times reported. 0 when
// the clock did not move five times within half a second.
DWORD MessageClockStep(HWND window) {
  constexpr UINT kTick = WM_APP + 1;
  DWORD smallest = 0;
  DWORD last = 0;
  bool seen = false;
  int changes = 0;
  const DWORD until = GetTickCount() + 500;
  while (changes < 5 && static_cast<LONG>(until - GetTickCount()) > 0) {
    PostMessageW(window, kTick, 0, 0);
    MSG msg;
    if (!PeekMessageW(&msg, window, kTick, kTick, PM_REMOVE)) continue;
    // msg.time: what GetMessageTime says for the message just taken.
    if (seen && msg.time != last) {
      const DWORD step = msg.time - last;
      if (smallest == 0 || step < smallest) smallest = step;
      ++changes;
    }
    last = msg.time;
    seen = true;
  }
  return changes == 5 ? smallest : 0;
}

// One line a fact: "message_clock_step_ms N", "down VK TIME" for every key press and
// "char UNIT TIME" for every character received, in order, then "held VK" for every key
// GetAsyncKeyState says is down now, or "held none".
void ReportKeys(HWND window, const std::wstring& path) {
  std::string text = "message_clock_step_ms " + std::to_string(MessageClockStep(window)) + "\n";
  char line[64];
  for (const KeyMessage& key : g_keys) {
    std::snprintf(line, sizeof line, key.character ? "char %04X %lu\n" : "down %02X %lu\n",
                  static_cast<unsigned>(key.code),
                  static_cast<unsigned long>(static_cast<DWORD>(key.time)));
    text += line;
  }
  bool any = false;
  // Every key but the mouse buttons: a modifier, a letter or a digit left down all count.
  for (int vk = VK_BACK; vk <= 0xFE; ++vk) {
    if ((GetAsyncKeyState(vk) & 0x8000) == 0) continue;
    std::snprintf(line, sizeof line, "held %02X\n", static_cast<unsigned>(vk));
    text += line;
    any = true;
  }
  if (!any) text += "held none\n";
  const std::wstring temp = path + L".tmp";
  const HANDLE file =
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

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
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (data->dwData != kReportKeys && data->dwData != kReportKeysAndForget) return FALSE;
      ReportKeys(window, std::wstring(static_cast<const wchar_t*>(data->lpData),
                                      data->cbData / sizeof(wchar_t)));
      if (data->dwData == kReportKeysAndForget) g_keys.clear();
      return TRUE;
    }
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
    // The time the system stamped on the key when it queued it, not when it was read here.
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)
      g_keys.push_back({false, msg.wParam, GetMessageTime()});
    if (msg.message == WM_CHAR) g_keys.push_back({true, msg.wParam, GetMessageTime()});
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
