// The air traffic as a capture file for Wireshark (libpcap, LINKTYPE_BLUETOOTH_LE_LL_WITH_PHDR
// 256): each packet has the radio header (RF channel, the direction of a data channel PDU, the
// PHY, flags) before access address, PDU header, payload and CRC. The runner opens it with
// --pcap; the link layer writes every advertising, scan and connection request and every data
// channel PDU that carries something (empty PDUs are left out). Payloads after the start of
// encryption are written in the clear, without their MIC, and flagged "decrypted".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace sim {

// Who sent a PDU, as the header's PDU type field counts it.
enum class AirDir : uint8_t { Advertising = 0, CentralToPeripheral = 2, PeripheralToCentral = 3 };

struct AirPacket {
  uint8_t channel = 37;        // channel index: 0 to 36 data, 37 to 39 advertising
  AirDir dir = AirDir::Advertising;
  bool decrypted = false;      // sent encrypted on air, written in the clear
  uint8_t phy = 0;             // 0 LE 1M, 1 LE 2M, 2 LE Coded
};

// False with errno set when the file cannot be opened for writing.
bool pcap_open(const std::string& path);
// Writes out the rest and closes the file; false if a write failed (sim/out_file.h).
bool pcap_close();
bool pcap_is_open();
// Hands the records written so far to the file, whole. Safe from any thread.
void pcap_sync();
// One packet at time t; the CRC is computed from crc_init.
void pcap_write(vtime_t t, const AirPacket& radio, uint32_t access_address, const std::vector<uint8_t>& pdu,
                uint32_t crc_init);
// The CRC of a PDU (header and payload) as it goes on air, in the byte order of the capture.
uint32_t ble_crc24(const uint8_t* pdu, size_t len, uint32_t crc_init);
// The RF channel (0 to 39, 2402 MHz + 2 MHz each) of a channel index.
uint8_t rf_channel(uint8_t channel_index);

}  // namespace sim
