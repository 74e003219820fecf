/*
 * Asks a device's SDP server for its Serial Port records and picks an RFCOMM channel from them.
 * SdpLookupChannel drives the exchange: SdpSearchRequest builds each request, SdpTakeResponse
 * appends the answer's part to one buffer and returns the continuation state, and that state goes
 * into the next request until it comes back empty. Only then does SdpParseRecords read the buffer,
 * since an element may be split between answers. SdpChooseChannel makes the final pick.
 */
#include "platform/bluez/sdp_lookup.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/bluez/bt_socket.h"

namespace tolvane {
namespace {

constexpr std::uint8_t kSearchAttributeRequest = 0x06;
constexpr std::uint8_t kSearchAttributeResponse = 0x07;
constexpr std::uint16_t kSerialPortClass = 0x1101;
constexpr std::uint16_t kRfcommProtocol = 0x0003;
constexpr std::uint16_t kProtocolDescriptorList = 0x0004;
constexpr std::uint16_t kServiceName = 0x0100;
// Bounds the recursion of Parse, whose nesting is set by the device's data.
constexpr int kMaxDepth = 8;

// One SDP data element: the kinds the records above use.
struct Element {
  int type = 0;              // 1 unsigned, 2 signed, 3 UUID, 4 text, 6 sequence, 7 alternative
  std::uint64_t number = 0;  // unsigned value, or a UUID's 16/32-bit short form
  std::string text;
  std::vector<Element> items;
};

std::uint64_t BigEndian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Parses the element at data[pos]; advances pos. False when it runs past `end`.
bool Parse(const std::vector<std::uint8_t>& data, std::size_t& pos, std::size_t end, int depth,
           Element& out) {
  if (pos >= end || depth > kMaxDepth) return false;
  const std::uint8_t header = data[pos++];
  // The top five bits are the type, the low three the size code. 0x35 is type 6 with code 5, so
  // one length byte follows; 0x09 is type 1 with code 1, so two bytes of value follow.
  out.type = header >> 3;
  const int sizeIndex = header & 7;
  std::size_t size = 0;
  if (out.type == 0) return true;  // nil
  if (sizeIndex < 5) {
    size = std::size_t{1} << sizeIndex;
  } else {
    const std::size_t lengthBytes = std::size_t{1} << (sizeIndex - 5);
    // Compared by subtraction, as pos never exceeds end here; pos plus a length sent by the device
    // could overflow.
    if (end - pos < lengthBytes) return false;
    size = static_cast<std::size_t>(BigEndian(data.data() + pos, lengthBytes));
    pos += lengthBytes;
  }
  if (end - pos < size) return false;
  // data() + pos, not &data[pos]: an empty element may end the data, and its body then starts
  // one past the last byte, which may be pointed at but not indexed.
  const std::uint8_t* body = data.data() + pos;
  switch (out.type) {
    case 1:
    case 2:
    case 5:
      // A signed value keeps its raw bits, without sign extension; a number wider than 8 bytes
      // reads as 0.
      out.number = size <= 8 ? BigEndian(body, size) : 0;
      break;
    case 3:
      // A 128-bit UUID on the Bluetooth base carries its short form in bytes 0-3.
      out.number = size == 16 ? BigEndian(body, 4) : BigEndian(body, size);
      break;
    case 4:
    case 8:
      out.text.assign(reinterpret_cast<const char*>(body), size);
      break;
    case 6:
    case 7: {
      std::size_t inner = pos;
      while (inner < pos + size) {
        Element item;
        // The parent's end is the limit for each child, so an item that claims more than its
        // sequence holds fails the whole parse.
        if (!Parse(data, inner, pos + size, depth + 1, item)) return false;
        out.items.push_back(std::move(item));
      }
      break;
    }
    default:
      break;
  }
  pos += size;
  return true;
}

int RfcommChannelOf(const Element& protocols) {
  for (const Element& p : protocols.items) {
    // An entry such as 35 05 19 00 03 08 05 matches: a sequence of UUID 0x0003 and the unsigned
    // number 5, giving channel 5. The range is checked later, in SdpChooseChannel.
    if (p.type == 6 && p.items.size() >= 2 && p.items[0].type == 3 &&
        p.items[0].number == kRfcommProtocol && p.items[1].type == 1) {
      return static_cast<int>(p.items[1].number);
    }
  }
  return 0;
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Waits for the socket to be ready for `events`, at most timeoutMs.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  // poll() leaves errno alone on a time-out, and the caller reports errno.
  if (r == 0) errno = ETIMEDOUT;
  return r > 0;
}

}  // namespace

std::vector<std::uint8_t> SdpSearchRequest(std::uint16_t transaction,
                                           const std::vector<std::uint8_t>& continuation) {
  // A sequence of 3 bytes holding one 16-bit UUID, the service class to search for.
  std::vector<std::uint8_t> params = {0x35, 0x03, 0x19};
  PutU16(params, kSerialPortClass);
  PutU16(params, 0xFFFF);  // the most attribute bytes per answer
  // A sequence of 6 bytes holding two 16-bit attribute ids, each behind its own 0x09 header.
  params.insert(params.end(), {0x35, 0x06, 0x09});
  PutU16(params, kProtocolDescriptorList);
  params.push_back(0x09);
  PutU16(params, kServiceName);
  params.push_back(static_cast<std::uint8_t>(continuation.size()));
  params.insert(params.end(), continuation.begin(), continuation.end());
  std::vector<std::uint8_t> pdu = {kSearchAttributeRequest};
  PutU16(pdu, transaction);
  // With no continuation the parameters take 16 bytes and the whole PDU 21.
  PutU16(pdu, static_cast<std::uint16_t>(params.size()));
  pdu.insert(pdu.end(), params.begin(), params.end());
  return pdu;
}

bool SdpTakeResponse(const std::vector<std::uint8_t>& pdu, std::vector<std::uint8_t>& lists,
                     std::vector<std::uint8_t>& continuation) {
  // Seven bytes are the header (id, transaction, parameter length) and the byte count. With a
  // count of 3 the lists fill bytes 7-9, the state's length is byte 10 and the state starts at 11.
  if (pdu.size() < 7 || pdu[0] != kSearchAttributeResponse) return false;
  const std::size_t count = static_cast<std::size_t>(BigEndian(&pdu[5], 2));
  if (pdu.size() < 7 + count + 1) return false;
  // Appended before the continuation state is checked, so after a false return the gathered lists
  // must not be used.
  lists.insert(lists.end(), pdu.begin() + 7, pdu.begin() + 7 + static_cast<long>(count));
  const std::size_t stateLength = pdu[7 + count];
  if (stateLength > 16 || pdu.size() < 8 + count + stateLength) return false;
  continuation.assign(pdu.begin() + 8 + static_cast<long>(count),
                      pdu.begin() + 8 + static_cast<long>(count + stateLength));
  return true;
}

bool SdpParseRecords(const std::vector<std::uint8_t>& lists, std::vector<SdpRecord>& records) {
  std::size_t pos = 0;
  Element all;
  if (!Parse(lists, pos, lists.size(), 0, all) || all.type != 6) return false;
  for (const Element& record : all.items) {
    if (record.type != 6) return false;
    SdpRecord r;
    // Items alternate between attribute id and value; an id left without a value at the end is
    // ignored.
    for (std::size_t i = 0; i + 1 < record.items.size(); i += 2) {
      const std::uint64_t id = record.items[i].number;
      const Element& value = record.items[i + 1];
      if (id == kProtocolDescriptorList) {
        // Either one protocol list, or alternatives of lists: take the first with RFCOMM.
        r.channel = RfcommChannelOf(value);
        for (const Element& alt : value.items) {
          if (r.channel == 0 && alt.type == 6) r.channel = RfcommChannelOf(alt);
        }
      } else if (id == kServiceName && value.type == 4) {
        r.name = value.text;
        while (!r.name.empty() && r.name.back() == '\0') r.name.pop_back();
      }
    }
    records.push_back(r);
  }
  return true;
}

int SdpChooseChannel(const std::vector<SdpRecord>& records) {
  for (const SdpRecord& r : records) {
    // Channels 1 to 30 are the valid RFCOMM range; a record that named none has 0 and is passed
    // over.
    if (r.channel > 0 && r.channel <= 30 && r.name != "Tolvane") return r.channel;
  }
  return 0;
}

int SdpLookupChannel(const std::string& local, const std::string& remote, int* error) {
  bt::SockaddrL2 here{}, there{};
  if (!bt::ParseAddress(local, here.address) || !bt::ParseAddress(remote, there.address)) {
    *error = EINVAL;
    return 0;
  }
  here.family = there.family = bt::kAfBluetooth;
  there.psm = bt::kPsmSdp;  // little endian on every machine this runs on
  const int fd = ::socket(bt::kAfBluetooth, SOCK_SEQPACKET | SOCK_CLOEXEC, bt::kProtoL2cap);
  if (fd < 0) {
    *error = errno;
    return 0;
  }
  int channel = 0;
  std::vector<std::uint8_t> lists, continuation;
  std::uint16_t transaction = 1;
  bool done = false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&there), sizeof there) == 0) {
    // Answers are small; a device that stops answering must not hold the caller for long.
    for (int rounds = 0; rounds < 16 && !done; ++rounds) {
      const std::vector<std::uint8_t> request = SdpSearchRequest(transaction++, continuation);
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) break;
      if (!WaitFor(fd, POLLIN, 10000)) break;
      std::vector<std::uint8_t> answer(4096);
      // A SOCK_SEQPACKET socket keeps message boundaries, so one recv() takes one answer PDU.
      const ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
      if (n <= 0) {
        if (n == 0) errno = ECONNRESET;
        break;
      }
      answer.resize(static_cast<std::size_t>(n));
      if (!SdpTakeResponse(answer, lists, continuation)) {
        errno = EPROTO;
        break;
      }
      done = continuation.empty();
    }
  }
  // Saved before close(), which may change errno.
  const int failure = errno;
  ::close(fd);
  if (!done) {
    *error = failure;
    return 0;
  }
  std::vector<SdpRecord> records;
  // Lists that do not parse leave channel at 0 and so are reported as ENOENT, just like a device
  // with no usable record.
  if (SdpParseRecords(lists, records)) channel = SdpChooseChannel(records);
  *error = channel == 0 ? ENOENT : 0;
  return channel;
}

}  // namespace tolvane
