// The Windows end-to-end test's hands and eyes: looks at tolvane.exe from outside (its
// dialog, its memory; the test sees the notification area's icon on the screen) and acts on
// it as the system or a user would (a list selection made through the real control, the
// shell's TaskbarCreated broadcast, Caps Lock, the session's lock) and asks the target window
// what it received. One command per run; prints one line a fact.
// clang-format off
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/version.h"

namespace {

constexpr UINT kTrayNotify = WM_USER + 1;
constexpr UINT kTrayIconId = 1;

HWND FindDialog() {
  return FindWindowA("#32770", TOLVANE_CAPTION);
}

std::string ClassOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

void DumpTree(HWND parent, int depth) {
  HWND child = GetWindow(parent, GW_CHILD);
  while (child) {
    char title[128] = {};
    GetWindowTextA(child, title, sizeof title);
    RECT r{};
    GetWindowRect(child, &r);
    std::printf("%*swindow %p class=%s title=\"%s\" visible=%d rect=%ld,%ld,%ld,%ld\n", depth * 2,
                "", static_cast<void*>(child), ClassOf(child).c_str(), title,
                IsWindowVisible(child) ? 1 : 0, r.left, r.top, r.right, r.bottom);
    if (depth < 3) DumpTree(child, depth + 1);
    child = GetWindow(child, GW_HWNDNEXT);
  }
}

// Starts the program and times it from the start to its window hidden with the icon added
// (the same handler hides the window and adds the icon, in that order).
int Launch(const char* exe) {
  std::string folder = exe;
  folder = folder.substr(0, folder.find_last_of("\\/") + 1);
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string commandLine = std::string("\"") + exe + "\"";
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(exe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &process)) {
    std::printf("launch: cannot start %s (error %lu)\n", exe, GetLastError());
    return 1;
  }
  bool seenVisible = false;
  for (;;) {
    const HWND dialog = FindDialog();
    QueryPerformanceCounter(&now);
    const double ms = 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
                      static_cast<double>(frequency.QuadPart);
    if (dialog && IsWindowVisible(dialog)) seenVisible = true;
    if (dialog && seenVisible && !IsWindowVisible(dialog)) {
      std::printf("launch start_to_tray_ms=%.1f\n", ms);
      break;
    }
    if (ms > 30000) {
      std::printf("launch: no hidden dialog after %.0f ms\n", ms);
      return 1;
    }
    Sleep(1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

// Starts a program as Windows starts it for a user whose administrator rights UAC holds back:
// with the limited half of this process's token (Wine gives every program the full one). The
// program writes to this probe's output; the probe says the token the program got, then waits
// for it to end.
int StartLimited(const char* exe) {
  HANDLE own = nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own) ||
      !GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) {
    std::printf("start-limited: no limited token (error %lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(own);
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                        TokenPrimary, &primary)) {
    std::printf("start-limited: DuplicateTokenEx failed (error %lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(linked.LinkedToken);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::string commandLine = std::string("\"") + exe + "\"";
  if (!CreateProcessAsUserA(primary, exe, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &process)) {
    std::printf("start-limited: cannot start %s (error %lu)\n", exe, GetLastError());
    return 1;
  }
  CloseHandle(primary);
  HANDLE token = nullptr;
  TOKEN_ELEVATION elevation{};
  if (OpenProcessToken(process.hProcess, TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    std::printf("start-limited elevated=%lu\n", elevation.TokenIsElevated);
    CloseHandle(token);
  } else {
    std::printf("start-limited elevated=unknown (error %lu)\n", GetLastError());
  }
  std::fflush(stdout);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: wine_probe dialog [--wait-hidden MS] | tree |\n"
      "       select ID INDEX [--watch FOLDER] | tray-lost | taskbar-created | restore | close |\n"
      "       capslock on|off | clear-target | target-keys FILE [--forget] | memory |\n"
      "       launch EXE | start-limited EXE | end-session |\n"
      "       session lock|unlock|console-disconnect|console-connect|suspend|resume\n");
  return 2;
}

int Dialog(int argc, char** argv) {
  const int waitMs =
      argc >= 4 && std::strcmp(argv[2], "--wait-hidden") == 0 ? std::atoi(argv[3]) : 0;
  HWND dialog = nullptr;
  const DWORD start = GetTickCount();
  for (;;) {
    dialog = FindDialog();
    if (dialog && (waitMs == 0 || !IsWindowVisible(dialog))) break;
    if (GetTickCount() - start > static_cast<DWORD>(waitMs)) break;
    Sleep(20);
  }
  if (!dialog) {
    std::printf("dialog none\n");
    return 1;
  }
  std::printf("dialog %p visible=%d style=0x%08lx exstyle=0x%08lx after=%lums\n",
              static_cast<void*>(dialog), IsWindowVisible(dialog) ? 1 : 0,
              static_cast<unsigned long>(GetWindowLongA(dialog, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongA(dialog, GWL_EXSTYLE)),
              static_cast<unsigned long>(GetTickCount() - start));
  return 0;
}

int Select(HWND dialog, int id, int index) {
  const HWND list = GetDlgItem(dialog, id);
  if (!list) {
    std::printf("select: no control %d\n", id);
    return 1;
  }
  const LRESULT before = SendMessageA(list, CB_GETCURSEL, 0, 0);
  // What the dialog manager does for a user's pick: the list changes its selection, then
  // tells its parent.
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  std::printf("select id=%d from=%ld to=%ld\n", id, static_cast<long>(before),
              static_cast<long>(SendMessageA(list, CB_GETCURSEL, 0, 0)));
  return 0;
}

// The selection as above while watching the settings folder: prints one line per change
// the system reports for the settings file in the next `settleMs` milliseconds.
int SelectWatched(HWND dialog, int id, int index, const char* folder, DWORD settleMs) {
  const HANDLE dir = CreateFileA(
      folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    std::printf("select: cannot watch %s (error %lu)\n", folder, GetLastError());
    return 1;
  }
  alignas(DWORD) static char buffer[64 * 1024];
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto arm = [&] {
    ResetEvent(overlapped.hEvent);
    return ReadDirectoryChangesW(
        dir, buffer, sizeof buffer, FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE,
        nullptr, &overlapped, nullptr);
  };
  if (!arm()) {
    std::printf("select: ReadDirectoryChangesW failed (error %lu)\n", GetLastError());
    return 1;
  }
  const int status = Select(dialog, id, index);
  const DWORD start = GetTickCount();
  static const char* const kActions[] = {"?",        "added",        "removed",
                                         "modified", "renamed-from", "renamed-to"};
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= settleMs) break;
    if (WaitForSingleObject(overlapped.hEvent, settleMs - elapsed) != WAIT_OBJECT_0) break;
    DWORD bytes = 0;
    if (!GetOverlappedResult(dir, &overlapped, &bytes, FALSE) || bytes == 0) break;
    for (const char* p = buffer;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(p);
      char name[MAX_PATH] = {};
      WideCharToMultiByte(CP_UTF8, 0, info->FileName,
                          static_cast<int>(info->FileNameLength / sizeof(WCHAR)), name,
                          sizeof name - 1, nullptr, nullptr);
      const DWORD action = info->Action <= 5 ? info->Action : 0;
      std::printf("change %s %s\n", kActions[action], name);
      if (info->NextEntryOffset == 0) break;
      p += info->NextEntryOffset;
    }
    if (!arm()) break;
  }
  CancelIo(dir);
  CloseHandle(overlapped.hEvent);
  CloseHandle(dir);
  return status;
}

int TrayLost(HWND dialog) {
  // What a shell that goes away does to the program's icon: it is gone, and nobody says so.
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = dialog;
  nid.uID = kTrayIconId;
  const BOOL ok = Shell_NotifyIconA(NIM_DELETE, &nid);
  std::printf("tray-lost deleted=%d\n", ok ? 1 : 0);
  return ok ? 0 : 1;
}

int CapsLock(bool on) {
  const bool now = (GetKeyState(VK_CAPITAL) & 1) != 0;
  if (now != on) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_CAPITAL;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    Sleep(100);
  }
  std::printf("capslock %d\n",
              (GetAsyncKeyState(VK_CAPITAL) & 1) || (GetKeyState(VK_CAPITAL) & 1) ? 1 : 0);
  return 0;
}

int ClearTarget() {
  const HWND target = FindWindowW(L"TolvaneE2eTarget", nullptr);
  const HWND edit = target ? GetDlgItem(target, 100) : nullptr;
  if (!edit) {
    std::printf("clear-target: no target\n");
    return 1;
  }
  SetWindowTextW(edit, L"");
  // A multi-line EDIT control sends no EN_CHANGE for text set this way: the target is told, so
  // that its file says "empty" at once instead of at the next key.
  SendMessageW(target, WM_COMMAND, MAKEWPARAM(100, EN_CHANGE), reinterpret_cast<LPARAM>(edit));
  SetForegroundWindow(target);
  std::printf("clear-target ok foreground=%d\n", GetForegroundWindow() == target ? 1 : 0);
  return 0;
}

// Asks the target for the key presses it received and the keys held now, written to `file`;
// with `forget`, the next report starts from then.
int TargetKeys(const char* file, bool forget) {
  const HWND target = FindWindowW(L"TolvaneE2eTarget", nullptr);
  if (!target) {
    std::printf("target-keys: no target\n");
    return 1;
  }
  wchar_t path[MAX_PATH] = {};
  MultiByteToWideChar(CP_ACP, 0, file, -1, path, MAX_PATH - 1);
  COPYDATASTRUCT data{};
  data.dwData = forget ? 2 : 1;
  data.cbData = static_cast<DWORD>(wcslen(path) * sizeof(wchar_t));
  data.lpData = path;
  const LRESULT done = SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  std::printf("target-keys written=%d\n", done ? 1 : 0);
  return done ? 0 : 1;
}

int Memory(HWND dialog) {
  DWORD pid = 0;
  GetWindowThreadProcessId(dialog, &pid);
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!process || !GetProcessMemoryInfo(process, &counters, sizeof counters)) {
    std::printf("memory: cannot read (error %lu)\n", GetLastError());
    return 1;
  }
  std::printf("memory working_set_kb=%llu peak_kb=%llu private_kb=%llu\n",
              static_cast<unsigned long long>(counters.WorkingSetSize / 1024),
              static_cast<unsigned long long>(counters.PeakWorkingSetSize / 1024),
              static_cast<unsigned long long>(counters.PagefileUsage / 1024));
  CloseHandle(process);
  return 0;
}

// What Windows tells the program's window when the session locks, another user's session
// takes the console, or the computer sleeps: Wine sends none of these itself.
int Session(HWND dialog, const std::string& what) {
  struct Event {
    const char* name;
    UINT message;
    WPARAM code;
  };
  static const Event kEvents[] = {
      {"lock", WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK},
      {"unlock", WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK},
      {"console-disconnect", WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT},
      {"console-connect", WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT},
      {"suspend", WM_POWERBROADCAST, PBT_APMSUSPEND},
      {"resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC},
  };
  for (const Event& e : kEvents) {
    if (what != e.name) continue;
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const LPARAM lParam = e.message == WM_WTSSESSION_CHANGE ? static_cast<LPARAM>(session) : 0;
    const BOOL ok = PostMessageA(dialog, e.message, e.code, lParam);
    std::printf("session %s posted=%d\n", e.name, ok ? 1 : 0);
    return ok ? 0 : 1;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "dialog") return Dialog(argc, argv);
  if (command == "tree") {
    DumpTree(GetDesktopWindow(), 0);
    return 0;
  }
  if (command == "capslock" && argc == 3) return CapsLock(std::strcmp(argv[2], "on") == 0);
  if (command == "clear-target") return ClearTarget();
  if (command == "target-keys" &&
      (argc == 3 || (argc == 4 && std::strcmp(argv[3], "--forget") == 0)))
    return TargetKeys(argv[2], argc == 4);
  if (command == "launch" && argc == 3) return Launch(argv[2]);
  if (command == "start-limited" && argc == 3) return StartLimited(argv[2]);
  if (command == "taskbar-created") {
    const UINT message = RegisterWindowMessageA("TaskbarCreated");
    const BOOL ok = PostMessageA(HWND_BROADCAST, message, 0, 0);
    std::printf("taskbar-created posted=%d\n", ok ? 1 : 0);
    return ok ? 0 : 1;
  }
  const HWND dialog = FindDialog();
  if (!dialog) {
    std::printf("%s: no dialog\n", command.c_str());
    return 1;
  }
  if (command == "select" && argc == 4)
    return Select(dialog, std::atoi(argv[2]), std::atoi(argv[3]));
  if (command == "select" && argc == 6 && std::strcmp(argv[4], "--watch") == 0)
    return SelectWatched(dialog, std::atoi(argv[2]), std::atoi(argv[3]), argv[5], 2000);
  if (command == "tray-lost") return TrayLost(dialog);
  if (command == "restore") {
    // A left press on the icon, as the shell reports it.
    PostMessageA(dialog, kTrayNotify, kTrayIconId, WM_LBUTTONDOWN);
    std::printf("restore posted\n");
    return 0;
  }
  if (command == "close") {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    std::printf("close posted\n");
    return 0;
  }
  if (command == "end-session") {
    // What Restart Manager sends a program that an installer must close: Wine has none.
    const LRESULT agreed = SendMessageA(dialog, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
    SendMessageA(dialog, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    std::printf("end-session query=%d\n", static_cast<int>(agreed));
    return 0;
  }
  if (command == "memory") return Memory(dialog);
  if (command == "session" && argc == 3) return Session(dialog, argv[2]);
  return Usage();
}
