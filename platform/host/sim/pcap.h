// The air traffic as a capture file (libpcap, LINKTYPE_BLUETOOTH_LE_LL 251: access address,
// PDU header, payload, CRC), for Wireshark. The runner opens it with --pcap; the link layer
// writes every advertising, scan and connection request and every data channel PDU that
// carries something (empty PDUs are left out). Payloads after the start of encryption are
// written as plain text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace sim {

bool pcap_open(const std::string& path);
void pcap_close();
bool pcap_is_open();
// One packet at time t; the CRC is computed from crc_init.
void pcap_write(vtime_t t, uint32_t access_address, const std::vector<uint8_t>& pdu, uint32_t crc_init);
// The CRC of a PDU (header and payload) as it goes on air, in the byte order of the capture.
uint32_t ble_crc24(const uint8_t* pdu, size_t len, uint32_t crc_init);

}  // namespace sim
