// Whether the selected COM port exists right now, answered from the system's device names
// without touching the port itself.
#include <climits>
#include <memory>

#include "serial/blue_serial_com.h"

namespace tolvane {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Decimal reading with strtol's rules (white space, one sign, digits up to the first
// non-digit, saturation at the 32-bit limits), over [p, end).
long long ReadDecimal(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  long long value = 0;
  for (; p < end && IsDigit(*p); ++p) {
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

}  // namespace

int DeviceListNamesPort(const char* list, std::uint32_t length, int n) {
  const char* p = list;
  const char* const end = list + length;
  while (p < end && *p != '\0') {
    const char* nameEnd = p;
    while (nameEnd < end && *nameEnd != '\0') ++nameEnd;
    const auto nameLength = nameEnd - p;
    if (nameLength >= 4 && Upper(p[0]) == 'C' && Upper(p[1]) == 'O' && Upper(p[2]) == 'M' &&
        ReadDecimal(p + 3, nameEnd) == n) {
      return 1;
    }
    p = nameEnd + 1;
  }
  return 0;
}

int CBlueSerialCom::IsComPortPresent(int n) {
  if (names_ == nullptr) return 0;
  auto scratch = std::make_unique<char[]>(DEVICE_LIST_CAPACITY + 1);
  const std::uint32_t length = names_->QueryDosDevice(scratch.get(), DEVICE_LIST_CAPACITY);
  if (length == 0 || length > DEVICE_LIST_CAPACITY) return 0;
  return DeviceListNamesPort(scratch.get(), length, n);
}

}  // namespace tolvane
