// Resident memory of the whole application (channel, supervisor, emitter, settings) before and
// after 10,000 barcodes. The serial line and the keyboard are in-memory stand-ins and the
// pauses pass in virtual time, so the run takes seconds instead of the hours that the real
// pauses would need.
// Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/tolvane_app.h"
#include "platform/posix/files/stderr_message_box.h"
#include "platform/sim/sim_timers.h"
#include "settings/memory_file_api.h"

namespace {

using namespace tolvane;

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// COM5 with a scanner that always has the next barcode ready.
class EndlessScanner : public SerialApi, public DeviceNameApi {
 public:
  PortHandle CreateFile(const std::string&) override { return 7; }
  bool GetCommState(PortHandle, Dcb&) override { return true; }
  bool SetCommState(PortHandle, const Dcb&) override { return true; }
  bool GetCommTimeouts(PortHandle, CommTimeouts&) override { return true; }
  bool SetCommTimeouts(PortHandle, const CommTimeouts&) override { return true; }
  bool ReadFile(PortHandle, std::uint8_t& byte, std::uint32_t& read) override {
    byte = static_cast<std::uint8_t>(kBarcode[pos_]);
    pos_ = (pos_ + 1) % (sizeof kBarcode - 1);
    read = 1;
    return true;
  }
  bool WriteFile(PortHandle, std::uint8_t, std::uint32_t& written) override {
    written = 1;
    return true;
  }
  bool CloseHandle(PortHandle) override { return true; }
  void Sleep(std::uint32_t) override {}
  std::uint32_t QueryDosDevice(char* buffer, std::uint32_t capacity) override {
    static const char kList[] = "COM5\0";
    if (capacity < sizeof kList) return 0;
    std::copy(kList, kList + sizeof kList, buffer);
    return sizeof kList;
  }

 private:
  static constexpr char kBarcode[] = "4006381333931\r";
  std::size_t pos_ = 0;
};

class CountingKeyboard : public KeyboardApi {
 public:
  long events = 0;
  long enters = 0;  // one per barcode: its suffix
  Hkl GetKeyboardLayout() override { return 0x0409; }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl) override {
    return ch >= '0' && ch <= '9' ? ch : (ch == '\r' ? 0x0D : 0xFFFF);
  }
  void KeyEvent(std::uint8_t vk, bool up) override {
    ++events;
    if (vk == 0x0D && !up) ++enters;
  }
  bool TypeCharByOtherMeans(unsigned char) override { return false; }
};

}  // namespace

int main() {
  constexpr int kBarcodes = 10000;
  EndlessScanner serial;
  CountingKeyboard keyboard;
  sim::VirtualClock clock;
  sim::SimTimers timers(clock);
  MemoryFileApi files;
  files.files["/cfg/tolvane.ini"] = "[COM]\r\n5\r\n";
  StderrMessageBox messages("tolvane");
  CTolvaneApp app(RunSetup{.serial = serial,
                           .deviceNames = &serial,
                           .keyboard = keyboard,
                           .files = files,
                           .iniPath = "/cfg/tolvane.ini"},
                  timers, messages);
  app.LoadSettings();
  app.Start();
  app.OnTimer(TIMER_PORT_WATCH);
  if (!app.Core().Serial().m_bOpen) {
    std::printf("barcode memory: the port did not open\n");
    return 1;
  }
  // Every timer the application set (receive ticks, the typist's pauses and slices, the
  // keep-alive) runs in virtual time until `count` more barcodes have been typed.
  const auto typeBarcodes = [&](long count) {
    const long until = keyboard.enters + count;
    timers.RunWhile(app, [&] { return keyboard.enters < until; });
  };
  // Warm-up: allocator pools and first-use buffers settle before the baseline.
  typeBarcodes(100);
  const long before = ResidentKb();
  const long eventsBefore = keyboard.events;
  const auto start = std::chrono::steady_clock::now();
  typeBarcodes(kBarcodes);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = ResidentKb();
  std::printf(
      "application on in-memory line and keyboard, %d barcodes (%ld key events, %.1f us each):\n",
      kBarcodes, keyboard.events - eventsBefore, seconds * 1e6 / kBarcodes);
  std::printf("  resident before %ld kB, after %ld kB, growth %ld kB (goal: within 1024 kB)\n",
              before, after, after - before);
  app.KillTimers();
  app.Stop();
  return 0;
}
