// Accounts for every byte the channel reads: a wrapper around the serial platform logs each
// byte read and each close, and a reference model turns that log into the barcodes that
// must reach the emitter (and what must still be gathered). Shared by the frames fuzz
// target and the supervisor benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/scanner_settings.h"
#include "platform/serial_api.h"
#include "supervisor/connection_supervisor.h"

namespace tolvane::accounting {

class LoggingSerial : public SerialApi {
 public:
  explicit LoggingSerial(SerialApi& inner) : inner_(inner) {}

  // A read byte is its value; a close is -1; the silence that ended a barcode still waiting
  // for its terminator (or an overlong run) is -2.
  const std::vector<int>& Log() const { return log_; }
  void MarkExpired() { log_.push_back(-2); }
  void ClearLog() { log_.clear(); }

  PortHandle CreateFile(const std::string& path) override { return inner_.CreateFile(path); }
  bool GetCommState(PortHandle p, Dcb& d) override { return inner_.GetCommState(p, d); }
  bool SetCommState(PortHandle p, const Dcb& d) override { return inner_.SetCommState(p, d); }
  bool GetCommTimeouts(PortHandle p, CommTimeouts& t) override {
    return inner_.GetCommTimeouts(p, t);
  }
  bool SetCommTimeouts(PortHandle p, const CommTimeouts& t) override {
    return inner_.SetCommTimeouts(p, t);
  }
  bool ReadFile(PortHandle p, std::uint8_t& byte, std::uint32_t& n) override {
    const bool ok = inner_.ReadFile(p, byte, n);
    if (ok && n == 1) log_.push_back(byte);
    return ok;
  }
  bool WriteFile(PortHandle p, std::uint8_t byte, std::uint32_t& n) override {
    return inner_.WriteFile(p, byte, n);
  }
  bool CloseHandle(PortHandle p) override {
    log_.push_back(-1);
    return inner_.CloseHandle(p);
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

 private:
  SerialApi& inner_;
  std::vector<int> log_;
};

// What the program must make of the bytes read: each barcode's text (terminator kept unless
// cut, LF dropped when filtered, NUL dropped) goes to the emitter once, unless it is longer
// than the gathering buffer; a close, or the silence that expires it, discards a barcode in
// progress.
struct Expected {
  std::vector<std::string> barcodes;
  std::string gathering;      // the barcode in progress at the end
  bool skipping = false;      // the barcode in progress has already grown too long
  std::size_t discarded = 0;  // characters dropped by closes and overlong runs
};

inline Expected Model(const std::vector<int>& log, const ScannerSettings& s) {
  Expected e;
  for (int ev : log) {
    if (ev < 0) {  // a close, or an expiry
      e.discarded += e.gathering.size();
      e.gathering.clear();
      e.skipping = false;
      continue;
    }
    const auto b = static_cast<std::uint8_t>(ev);
    if (b == s.barterm) {
      if (!s.cutterm && b != 0) e.gathering.push_back(static_cast<char>(b));
      if (!e.skipping && e.gathering.size() <= MAX_BARCODE_CHARS) {
        e.barcodes.push_back(e.gathering);
      } else {
        e.discarded += e.gathering.size();
      }
      e.gathering.clear();
      e.skipping = false;
      continue;
    }
    if (b == 0 || (s.filterlf && b == 0x0A)) continue;
    if (e.skipping) {
      ++e.discarded;
      continue;
    }
    e.gathering.push_back(static_cast<char>(b));
    if (e.gathering.size() > MAX_BARCODE_CHARS) {
      e.discarded += e.gathering.size();
      e.gathering.clear();
      e.skipping = true;
    }
  }
  return e;
}

}  // namespace tolvane::accounting
