// Which RFCOMM channel a device serves its Serial Port on, asked of the device's own SDP
// server. Used only when another program holds the Serial Port profile with BlueZ, so that
// BlueZ cannot be asked to connect for us: the request is one ServiceSearchAttributeRequest
// over an L2CAP socket (PSM 1), a few dozen bytes each way, which is less than linking a
// library for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

struct SdpRecord {
  int channel = 0;   // RFCOMM channel; 0 when the record names none
  std::string name;  // ServiceName, when given
};

// The request PDU for Serial Port records (their protocol list and name), with a transaction
// id and the continuation state of the previous answer (empty for the first).
std::vector<std::uint8_t> SdpSearchRequest(std::uint16_t transaction,
                                           const std::vector<std::uint8_t>& continuation);

// One answer PDU: appends its part of the attribute lists to `lists` and sets `continuation`
// (empty when the answer is complete). False on a malformed or error answer.
bool SdpTakeResponse(const std::vector<std::uint8_t>& pdu, std::vector<std::uint8_t>& lists,
                     std::vector<std::uint8_t>& continuation);

// The records in the gathered attribute lists. False when they do not parse.
bool SdpParseRecords(const std::vector<std::uint8_t>& lists, std::vector<SdpRecord>& records);

// The channel to call: the first record with a channel that is not another program's
// "Tolvane" record (the same BlueZ may serve ours on every adapter); 0 when none.
int SdpChooseChannel(const std::vector<SdpRecord>& records);

// Blocking: asks the device at `remote` through the adapter at `local` (both
// "AA:BB:CC:DD:EE:FF"). The channel, or 0 with errno in *error. Run off the main thread.
int SdpLookupChannel(const std::string& local, const std::string& remote, int* error);

}  // namespace tolvane
