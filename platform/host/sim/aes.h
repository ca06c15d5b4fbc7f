// AES-128 encryption of one block (FIPS-197), the security function e() of the Bluetooth
// security manager, and the random address hash ah() built on it.
//
// Byte order: aes128() takes key, block and result most significant byte first, as FIPS-197
// writes them. Keys and addresses travel on air least significant byte first; ah() takes the IRK
// in that order (as the SMP Identity Information PDU and ble_gap_irk_t hold it).
#pragma once

#include <array>
#include <cstdint>

namespace sim {

using Block16 = std::array<uint8_t, 16>;

Block16 aes128(const Block16& key, const Block16& block);

// ah(k, r) = e(k, 104 zero bits || r) mod 2^24, with the IRK least significant byte first and
// prand / the result as 24-bit numbers.
uint32_t smp_ah(const uint8_t irk_le[16], uint32_t prand);

// A resolvable private address (least significant byte first, as ble_gap_addr_t holds it):
// hash in the lower three bytes, prand in the upper three, prand's two top bits 0b01.
bool rpa_resolves(const uint8_t irk_le[16], const uint8_t addr[6]);
// prand: its lower 22 bits are used (neither all zeros nor all ones: the caller's to ensure).
void rpa_make(const uint8_t irk_le[16], uint32_t prand, uint8_t addr[6]);

}  // namespace sim
