// The SDP request we send and what is read from answers, including one cut in two by a
// continuation state, and records of another holder of the Serial Port profile.
#include "platform/bluez/sdp_lookup.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One record: ProtocolDescriptorList (L2CAP, RFCOMM channel) and a ServiceName.
Bytes Record(std::uint8_t channel, const std::string& name) {
  Bytes protocols = {0x35, 0x03, 0x19, 0x01, 0x00,                  // L2CAP
                     0x35, 0x05, 0x19, 0x00, 0x03, 0x08, channel};  // RFCOMM, channel
  Bytes r = {0x09, 0x00, 0x04, 0x35, static_cast<std::uint8_t>(protocols.size())};
  r.insert(r.end(), protocols.begin(), protocols.end());
  r.insert(r.end(), {0x09, 0x01, 0x00, 0x25, static_cast<std::uint8_t>(name.size())});
  r.insert(r.end(), name.begin(), name.end());
  Bytes out = {0x35, static_cast<std::uint8_t>(r.size())};
  out.insert(out.end(), r.begin(), r.end());
  return out;
}

Bytes Lists(const std::vector<Bytes>& records) {
  Bytes body;
  for (const auto& r : records) body.insert(body.end(), r.begin(), r.end());
  Bytes out = {0x35, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Response(const Bytes& part, const Bytes& continuation) {
  const std::size_t params = 2 + part.size() + 1 + continuation.size();
  Bytes pdu = {0x07,
               0x00,
               0x01,
               static_cast<std::uint8_t>(params >> 8),
               static_cast<std::uint8_t>(params),
               static_cast<std::uint8_t>(part.size() >> 8),
               static_cast<std::uint8_t>(part.size())};
  pdu.insert(pdu.end(), part.begin(), part.end());
  pdu.push_back(static_cast<std::uint8_t>(continuation.size()));
  pdu.insert(pdu.end(), continuation.begin(), continuation.end());
  return pdu;
}

TEST(SdpLookup, RequestAsksForSerialPortRecords) {
  const Bytes first = SdpSearchRequest(1, {});
  const Bytes expected = {0x06, 0x00, 0x01, 0x00, 0x10,                    // header, 16 bytes
                          0x35, 0x03, 0x19, 0x11, 0x01,                    // Serial Port class
                          0xFF, 0xFF,                                      // at most 65535 bytes
                          0x35, 0x06, 0x09, 0x00, 0x04, 0x09, 0x01, 0x00,  // protocols, name
                          0x00};                                           // no continuation
  EXPECT_EQ(first, expected);
  const Bytes next = SdpSearchRequest(2, {0xAB, 0xCD});
  EXPECT_EQ(Bytes(next.end() - 3, next.end()), (Bytes{0x02, 0xAB, 0xCD}));
}

TEST(SdpLookup, ChannelFromAnswersInPieces) {
  const Bytes lists = Lists({Record(3, "Tolvane"), Record(1, "FakeScanner SPP")});
  const std::size_t cut = lists.size() / 2;
  Bytes gathered, continuation;
  ASSERT_TRUE(SdpTakeResponse(Response(Bytes(lists.begin(), lists.begin() + cut), {0x01, 0x02}),
                              gathered, continuation));
  EXPECT_EQ(continuation, (Bytes{0x01, 0x02}));
  ASSERT_TRUE(SdpTakeResponse(Response(Bytes(lists.begin() + cut, lists.end()), {}), gathered,
                              continuation));
  EXPECT_TRUE(continuation.empty());
  std::vector<SdpRecord> records;
  ASSERT_TRUE(SdpParseRecords(gathered, records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].channel, 3);
  EXPECT_EQ(records[1].name, "FakeScanner SPP");
  // The record our own BlueZ serves for another Tolvane is not the scanner's.
  EXPECT_EQ(SdpChooseChannel(records), 1);
}

// An empty element as the very last bytes (a record whose name is empty): its body starts at
// the end of the data, which must not be indexed (libstdc++'s assertions stop the program).
TEST(SdpLookup, EmptyElementAtTheEnd) {
  std::vector<SdpRecord> records;
  ASSERT_TRUE(SdpParseRecords(Lists({Record(3, "")}), records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].channel, 3);
  EXPECT_EQ(records[0].name, "");
  EXPECT_TRUE(SdpParseRecords({0x35, 0x00}, records));
}

TEST(SdpLookup, MalformedAnswersAreRefused) {
  Bytes gathered, continuation;
  std::vector<SdpRecord> records;
  EXPECT_FALSE(SdpTakeResponse({0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}, gathered, continuation));
  EXPECT_FALSE(
      SdpTakeResponse({0x07, 0x00, 0x01, 0x00, 0x10, 0x00, 0x40, 0x35}, gathered, continuation));
  // A sequence that claims more than there is, and nesting past any real record.
  EXPECT_FALSE(SdpParseRecords({0x35, 0x10, 0x35, 0x02}, records));
  Bytes deep(40, 0x35);
  for (std::size_t i = 1; i < deep.size(); i += 2)
    deep[i] = static_cast<std::uint8_t>(deep.size() - i - 1);
  EXPECT_FALSE(SdpParseRecords(deep, records));
  EXPECT_EQ(SdpChooseChannel({{0, "no channel"}, {31, "out of range"}}), 0);
}

}  // namespace
}  // namespace tolvane
