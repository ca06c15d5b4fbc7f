#include "sim/pcap.h"

#include <vector>

#include "sim/hooks.h"
#include "sim/out_file.h"
#include "sim/softdevice.h"

namespace sim {

namespace {

constexpr uint32_t kLinkType = 256;  // LINKTYPE_BLUETOOTH_LE_LL_WITH_PHDR
// Flags of the radio header.
constexpr uint16_t kDewhitened = 0x0001;
constexpr uint16_t kDecrypted = 0x0008;
constexpr uint16_t kRefAccessAddressValid = 0x0010;
constexpr uint16_t kCrcChecked = 0x0400;
constexpr uint16_t kCrcValid = 0x0800;

// Each record is handed over whole, so that a run killed at any moment, or a disk that fills
// up, leaves a capture that ends on a whole record.
OutFile g_file;

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_all(const std::vector<uint8_t>& out) { g_file.put(out.data(), out.size()); }

}  // namespace

uint32_t ble_crc24(const uint8_t* pdu, size_t len, uint32_t crc_init) {
  // The LFSR of the Bluetooth Core standard (x^24 + x^10 + x^9 + x^6 + x^4 + x^3 + x + 1), fed with
  // each byte least significant bit first. The register is kept bit-reversed, so that the
  // result reads in the order the bits go on air when stored least significant byte first.
  uint32_t state = 0;
  for (int i = 0; i < 24; ++i) {
    if (crc_init & (1u << i)) state |= 1u << (23 - i);
  }
  for (size_t n = 0; n < len; ++n) {
    uint8_t byte = pdu[n];
    for (int bit = 0; bit < 8; ++bit) {
      uint32_t in = (byte >> bit) & 1;
      uint32_t fb = (state & 1) ^ in;
      state >>= 1;
      if (fb) state ^= 0xDA6000;  // the polynomial, bit-reversed
    }
  }
  return state & 0xFFFFFF;
}

bool pcap_open(const std::string& path) {
  pcap_close();
  if (!g_file.open(path, "the capture")) return false;
  std::vector<uint8_t> header;
  put32(header, 0xA1B2C3D4u);
  put32(header, 0x00040002u);  // version 2.4
  put32(header, 0);
  put32(header, 0);
  put32(header, 65535);
  put32(header, kLinkType);
  put_all(header);
  pcap_sync();
  return true;
}

bool pcap_close() {
  if (!g_file.is_open()) return true;
  air::pcap_catch_up(kernel().now());
  return g_file.close();
}

void pcap_sync() { g_file.sync(); }

bool pcap_is_open() { return g_file.is_open(); }

uint8_t rf_channel(uint8_t channel_index) {
  if (channel_index == 37) return 0;
  if (channel_index == 38) return 12;
  if (channel_index >= 39) return 39;
  return static_cast<uint8_t>(channel_index < 11 ? channel_index + 1 : channel_index + 2);
}

void pcap_write(vtime_t t, const AirPacket& radio, uint32_t access_address, const std::vector<uint8_t>& pdu,
                uint32_t crc_init) {
  if (!g_file.is_open()) return;
  uint64_t us = t / kUs;
  uint32_t len = static_cast<uint32_t>(10 + 4 + pdu.size() + 3);
  std::vector<uint8_t> rec;
  rec.reserve(16 + len);
  put32(rec, static_cast<uint32_t>(us / 1000000));
  put32(rec, static_cast<uint32_t>(us % 1000000));
  put32(rec, len);
  put32(rec, len);
  // Radio header: RF channel, signal and noise power (not measured), access address offenses
  // (none), the access address the receiver listened for, flags with the PDU type and the PHY.
  rec.insert(rec.end(), {rf_channel(radio.channel), 0, 0, 0});
  put32(rec, access_address);
  uint16_t flags = kDewhitened | kRefAccessAddressValid | kCrcChecked | kCrcValid;
  if (radio.decrypted) flags |= kDecrypted;
  flags = static_cast<uint16_t>(flags | (static_cast<uint16_t>(radio.dir) << 7) | ((radio.phy & 3u) << 14));
  put16(rec, flags);
  put32(rec, access_address);
  rec.insert(rec.end(), pdu.begin(), pdu.end());
  uint32_t crc = ble_crc24(pdu.data(), pdu.size(), crc_init);
  rec.insert(rec.end(), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16)});
  put_all(rec);
}

}  // namespace sim
