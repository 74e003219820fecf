#include "supervisor/connection_supervisor.h"

#include <cstring>
#include <string>
#include <utility>

namespace tolvane {

ConnectionSupervisor::ConnectionSupervisor(CBlueSerialCom& serial, SerialWriter& writer,
                                           TimerApi& timers, const ScannerSettings& settings,
                                           Hooks hooks)
    : m_serial(serial),
      m_writer(writer),
      m_timers(timers),
      m_settings(settings),
      m_hooks(std::move(hooks)) {}

void ConnectionSupervisor::OnTimer(unsigned id) {
  switch (id) {
    case TIMER_PORT_WATCH:
      OnPortWatch();
      break;
    case TIMER_RECEIVE:
      OnReceive();
      break;
    case TIMER_AUTO_HIDE:
      m_timers.KillTimer(TIMER_AUTO_HIDE);
      if (m_hooks.hide) m_hooks.hide();
      break;
    case TIMER_PARTIAL:
      m_timers.KillTimer(TIMER_PARTIAL);
      m_partialTimer = false;
      OnPartialExpired();
      break;
    default:
      break;
  }
}

void ConnectionSupervisor::OnPortWatch() {
  const int n = m_hooks.selectedPort ? m_hooks.selectedPort() : -1;
  if (!m_choiceTold || n != m_chosenPort) {
    m_chosenPort = n;
    m_choiceTold = true;
    m_serial.Api().ChoosePort(n > 0 ? PortPath(n) : std::string());
  }
  // A link the writer found dead waits for the keys of the barcode being typed: no byte more.
  if (m_lossPending) return;
  if (m_serial.IsComPortPresent(n) == 1) {
    const bool opening = !m_serial.m_bOpen;
    if (opening) {
      if (!m_serial.Open(m_settings.comName, SCANNER_BAUD, READ_TIMEOUT_MS)) {
        // The next tick tries again; the user hears of it once per reason. A link still
        // being made is no refusal: the port opens at a later tick.
        const OsError why = m_serial.Api().LastOsError();
        const LinkState state =
            why.kind == OsErrorKind::Pending ? LinkState::Connecting : LinkState::Refused;
        Report({state, n, {}, why, {}});
        return;
      }
      // Without receive ticks nobody would read the port and scanned barcodes would pile up
      // unseen; give the port back and try again at the next tick.
      if (!m_timers.SetTimer(TIMER_RECEIVE, RECEIVE_PERIOD_MS)) {
        m_serial.Close();
        return;
      }
      m_openPort = n;
      Watch(true);
    }
    if (m_writer.Send(KEEP_ALIVE_BYTE)) {
      // Connected once the scanner takes a byte: a link that opens but reads nothing would
      // otherwise flap between connected and lost at every reopen.
      if (m_writer.Idle() || m_status.state == LinkState::Connected)
        Report({LinkState::Connected, m_openPort, {}, {}, {}});
      return;
    }
    const OsError why = m_serial.Api().LastOsError();
    Disconnect();
    // A link that falls as it is made (a scanner that answers and hangs up) is one more
    // attempt of a port still connecting, not a loss: the back-end says why at the next
    // tick, once, however often it happens.
    if (opening && m_status.state == LinkState::Connecting && m_status.port == n) return;
    Report({LinkState::Lost, m_openPort, {}, why, {}});
    return;
  }
  if (m_serial.m_bOpen) {
    Disconnect();
    Report({LinkState::Lost, m_openPort, {}, {}, {}});
    return;
  }
  Report(Absent(n));
}

ConnectionStatus ConnectionSupervisor::Absent(int n) const {
  // A port that went away stays "lost" until it comes back or another port is chosen:
  // one line for an unplug, not two.
  if (m_status.state == LinkState::Lost && m_status.port == n) return m_status;
  if (n <= 0) return {LinkState::NoPort, 0, {}, {}, {}};
  return {LinkState::Waiting, n, {}, m_serial.Api().WhyAbsent(PortPath(n)), {}};
}

std::string ConnectionSupervisor::PortPath(int n) {
  return "//./COM" + std::to_string(n);
}

void ConnectionSupervisor::Report(ConnectionStatus next) {
  if (m_statusReported && next.SameAs(m_status)) return;
  if (next.state == LinkState::Lost && next.port == m_status.port) {
    next.device = m_status.device;  // the device may be gone: keep the name it had
  } else if (next.state == LinkState::Refused || next.state == LinkState::Connected ||
             next.state == LinkState::Connecting) {
    next.device = m_serial.Api().DeviceName(PortPath(next.port));
  }
  // A first attempt still under way has nothing to fix.
  const bool hasReason = !next.reason.text.empty() && next.reason.kind != OsErrorKind::None;
  if (next.state == LinkState::Refused ||
      ((next.state == LinkState::Connecting || next.state == LinkState::Waiting) && hasReason)) {
    next.fix = m_serial.Api().OpenErrorFix(next.device, next.reason);
  }
  m_status = std::move(next);
  m_statusReported = true;
  if (m_hooks.statusChanged) m_hooks.statusChanged(m_status);
}

void ConnectionSupervisor::Watch(bool on) {
  if (on == m_watching) return;
  if (on) {
    m_watching = m_serial.WatchInput([this] { OnReceive(); });
  } else {
    m_serial.WatchInput(nullptr);
    m_watching = false;
  }
}

void ConnectionSupervisor::Disconnect() {
  if (!m_serial.m_bOpen) return;
  Watch(false);
  m_serial.Close();
  m_writer.Reset();
  m_lossPending = false;
  m_paused = false;
  m_timers.KillTimer(TIMER_RECEIVE);
  if (m_partialTimer) m_timers.KillTimer(TIMER_PARTIAL);
  m_partialTimer = false;
  // A partly gathered barcode belongs to the link that is gone: it is never typed.
  ClearFrame();
  ClearBarcode();
  if (m_hooks.disconnected) m_hooks.disconnected();
}

void ConnectionSupervisor::LoseLink(OsError why) {
  Disconnect();
  Report({LinkState::Lost, m_openPort, {}, std::move(why), {}});
}

void ConnectionSupervisor::WriteFailed(OsError why) {
  if (!m_serial.m_bOpen) return;
  // The feedback byte of a barcode confirms it; its loss must not cut it.
  if (m_hooks.typing && m_hooks.typing()) {
    m_lossPending = true;
    m_loss = std::move(why);
    return;
  }
  LoseLink(std::move(why));
}

void ConnectionSupervisor::KeysDone() {
  if (!m_lossPending) return;
  m_lossPending = false;
  LoseLink(std::exchange(m_loss, {}));
}

void ConnectionSupervisor::Room() {
  if (!m_paused) return;
  m_paused = false;
  Watch(true);
  OnReceive();
}

void ConnectionSupervisor::OnReceive() {
  if (!m_serial.m_bOpen) return;
  if (m_hooks.mayRead && !m_hooks.mayRead()) {
    // Level-triggered: a watch left on would call again at once, for ever.
    m_paused = true;
    Watch(false);
    return;
  }
  const FrameResult r = m_serial.ReadFrame(m_frameBuf, FRAME_MAX_DATA, m_settings.barterm,
                                           m_settings.cutterm, m_settings.filterlf);
  // A port that broke or went away: the port-watch tick closes it; until then the receive
  // tick reads, not a watch that would report the hang-up again and again.
  if (m_serial.ReadFailed()) Watch(false);
  if (m_serial.BytesTaken() > 0) m_lastByte = m_serial.LastByteTaken();
  if (r == FRAME_NOTHING) {
    // Line feeds filtered out are bytes of the barcode too: they keep it from expiring.
    if (m_serial.BytesTaken() > 0 && (m_barcodeLen > 0 || m_skipping)) {
      m_partialTimer = m_timers.SetTimer(TIMER_PARTIAL, PARTIAL_EXPIRY_MS);
    }
    return;
  }
  const bool fits = AppendFrame();
  ClearFrame();
  if (r == FRAME_PARTIAL) {
    if (!fits) {
      // Overlong: drop what is gathered and the rest of the run up to its terminator.
      ClearBarcode();
      m_skipping = true;
    }
    // Restarted by every byte: only silence ends a barcode that waits for its terminator.
    m_partialTimer = m_timers.SetTimer(TIMER_PARTIAL, PARTIAL_EXPIRY_MS);
    return;
  }
  // FRAME_COMPLETE
  if (m_partialTimer) m_timers.KillTimer(TIMER_PARTIAL);
  m_partialTimer = false;
  if (fits && !m_skipping && m_hooks.typeBarcode) m_hooks.typeBarcode(m_barcodeBuf);
  ClearBarcode();
}

void ConnectionSupervisor::OnPartialExpired() {
  if (!m_serial.m_bOpen || (m_barcodeLen == 0 && !m_skipping)) return;
  // Bytes held back in the driver while the typist was full are not silence.
  if (m_paused) {
    m_partialTimer = m_timers.SetTimer(TIMER_PARTIAL, PARTIAL_EXPIRY_MS);
    return;
  }
  const bool skipping = m_skipping;
  ClearFrame();
  ClearBarcode();
  if (m_hooks.gatheringExpired) m_hooks.gatheringExpired();
  // An overlong run was never going to be typed; it just stops being skipped.
  if (skipping || !m_hooks.partialDropped) return;
  m_hooks.partialDropped("no terminator (" + std::to_string(m_settings.barterm) + ") came within " +
                         std::to_string(PARTIAL_EXPIRY_MS / 1000) +
                         " s; the last byte received was " + std::to_string(m_lastByte));
}

bool ConnectionSupervisor::AppendFrame() {
  if (m_skipping) return false;
  // ReadFrame writes into a buffer that was all zero, so every non-zero byte is a stored
  // data byte in order. A NUL received inside a frame cannot be typed; it is left out
  // rather than cutting off the characters behind it.
  for (std::uint8_t b : m_frameBuf) {
    if (b == 0) continue;
    if (m_barcodeLen == MAX_BARCODE_CHARS) return false;
    m_barcodeBuf[m_barcodeLen++] = static_cast<char>(b);
  }
  return true;
}

void ConnectionSupervisor::ClearFrame() {
  std::memset(m_frameBuf, 0, sizeof m_frameBuf);
}

void ConnectionSupervisor::ClearBarcode() {
  std::memset(m_barcodeBuf, 0, m_barcodeLen);
  m_barcodeLen = 0;
  m_skipping = false;
}

const char* ConnectionSupervisor::GatheredText() const {
  return m_barcodeBuf;
}

bool ConnectionSupervisor::BuffersClear() const {
  if (m_barcodeLen != 0 || m_skipping) return false;
  for (std::uint8_t b : m_frameBuf) {
    if (b != 0) return false;
  }
  for (char c : m_barcodeBuf) {
    if (c != 0) return false;
  }
  return true;
}

}  // namespace tolvane
