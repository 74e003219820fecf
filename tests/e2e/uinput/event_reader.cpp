/*
 * Gathers input events from an evdev node on a background thread and turns key presses back into
 * text. Start opens the node and launches Run, which appends to events_ until Stop raises the
 * flag, joins the thread and closes the descriptor. events_ and the two key times are plain
 * members written by that thread, so read them after Stop; stop_ and lastKeyUp_ are atomic and can
 * be used while it runs. DecodeUs then replays the gathered list.
 */
#include "event_reader.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace tolvane::vmtest {

std::string Describe(const InputEvent& e) {
  if (e.type == EV_SYN) return e.code == SYN_DROPPED ? "SYN_DROPPED" : "SYN";
  if (e.type == EV_KEY) {
    return "KEY " + std::to_string(e.code) +
           (e.value == 1   ? " down"
            : e.value == 0 ? " up"
                           : " repeat");
  }
  return "type " + std::to_string(e.type) + " code " + std::to_string(e.code) + " value " +
         std::to_string(e.value);
}

EventReader::~EventReader() {
  if (thread_.joinable()) Stop();
}

bool EventReader::Start(const std::string& node, std::string* error) {
  fd_ = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open " + node + ": " + std::strerror(errno);
    return false;
  }
  stop_ = false;
  events_.clear();
  firstKey_ = lastKey_ = 0;
  lastKeyUp_ = -1;
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool EventReader::WaitForKeyUp(int code, double seconds) const {
  for (double waited = 0; waited < seconds; waited += 0.01) {
    if (lastKeyUp_ == code) return true;
    usleep(10000);
  }
  return lastKeyUp_ == code;
}

std::vector<InputEvent> EventReader::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // The join has ended the thread's writes, so the list can be moved out without a lock.
  return std::move(events_);
}

void EventReader::Run() {
  input_event buffer[64];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms limit bounds how long Stop waits. The flag is looked at just when poll has nothing
    // to deliver, so events already queued are read before the thread ends.
    const int ready = poll(&p, 1, 20);
    if (ready <= 0) {
      if (stop_) return;
      continue;
    }
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i) {
      events_.push_back({buffer[i].type, buffer[i].code, buffer[i].value});
      if (buffer[i].type == EV_KEY) {
        lastKey_ = static_cast<double>(buffer[i].input_event_sec) +
                   static_cast<double>(buffer[i].input_event_usec) / 1e6;
        // Zero stands for "no key yet", so later keys leave the first time alone.
        if (firstKey_ == 0) firstKey_ = lastKey_;
        if (buffer[i].value == 0) lastKeyUp_ = buffer[i].code;
      }
    }
  }
}

std::string DecodeUs(const std::vector<InputEvent>& events, int* dropped) {
  static const std::map<int, std::pair<char, char>> kKeys = [] {
    std::map<int, std::pair<char, char>> keys;
    auto row = [&keys](int first, const char* plain, const char* shifted) {
      // Relies on neighbouring keys having consecutive codes: from KEY_Q, index 1 is W. Both
      // strings of a row must be equally long.
      for (int i = 0; plain[i] != '\0'; ++i) keys[first + i] = {plain[i], shifted[i]};
    };
    row(KEY_1, "1234567890-=", "!@#$%^&*()_+");
    row(KEY_Q, "qwertyuiop[]", "QWERTYUIOP{}");
    row(KEY_A, "asdfghjkl;'`", "ASDFGHJKL:\"~");
    row(KEY_BACKSLASH, "\\zxcvbnm,./", "|ZXCVBNM<>?");
    keys[KEY_SPACE] = {' ', ' '};
    keys[KEY_ENTER] = {'\r', '\r'};
    keys[KEY_TAB] = {'\t', '\t'};
    // The ISO key of a pc105 keyboard, which the us keymap also fills.
    keys[KEY_102ND] = {'<', '>'};
    return keys;
  }();
  std::string text;
  bool shift = false;
  *dropped = 0;
  for (const InputEvent& e : events) {
    if (e.type == EV_SYN && e.code == SYN_DROPPED) ++*dropped;
    if (e.type != EV_KEY) continue;
    if (e.code == KEY_LEFTSHIFT || e.code == KEY_RIGHTSHIFT) {
      // Press (1) and autorepeat (2) both keep Shift on; a release (0) ends it.
      shift = e.value != 0;
      continue;
    }
    if (e.value != 1) continue;
    auto it = kKeys.find(e.code);
    text += it == kKeys.end() ? '?' : (shift ? it->second.second : it->second.first);
  }
  return text;
}

}  // namespace tolvane::vmtest
