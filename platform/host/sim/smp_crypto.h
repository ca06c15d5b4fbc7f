// Stand-ins for the security manager's cryptographic functions (c1, s1, the session key check),
// shared by the stack and the world's central. They take the inputs the real functions take and
// agree exactly when the real ones would, which is all the simulation needs; they protect nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/kernel.h"

namespace sim {

using Key16 = std::array<uint8_t, 16>;

inline Key16 smp_hash(const std::vector<uint8_t>& in, uint8_t tag) {
  Key16 out{};
  for (int half = 0; half < 2; ++half) {
    uint64_t h = 0xcbf29ce484222325ull ^ (static_cast<uint64_t>(tag) << 8) ^ static_cast<uint64_t>(half);
    for (uint8_t b : in) {
      h ^= b;
      h *= 0x100000001b3ull;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    std::memcpy(out.data() + 8 * half, &h, 8);
  }
  return out;
}

inline Key16 smp_c1(const Key16& tk, const Key16& r, const uint8_t* preq, const uint8_t* pres) {
  std::vector<uint8_t> in(tk.begin(), tk.end());
  in.insert(in.end(), r.begin(), r.end());
  in.insert(in.end(), preq, preq + 7);
  in.insert(in.end(), pres, pres + 7);
  return smp_hash(in, 1);
}

inline Key16 smp_s1(const Key16& tk, const Key16& r1, const Key16& r2) {
  std::vector<uint8_t> in(tk.begin(), tk.end());
  in.insert(in.end(), r1.begin(), r1.end());
  in.insert(in.end(), r2.begin(), r2.end());
  return smp_hash(in, 2);
}

inline void smp_tk_from_passkey(uint32_t passkey, Key16& tk) {
  tk.fill(0);
  for (int i = 0; i < 4; ++i) tk[static_cast<size_t>(i)] = static_cast<uint8_t>(passkey >> (8 * i));
}

// Carried in the SKDm field of LL_ENC_REQ: the stack sees whether both ends use the same key.
inline std::array<uint8_t, 8> smp_key_check(const Key16& key, const std::array<uint8_t, 4>& iv) {
  std::vector<uint8_t> in(key.begin(), key.end());
  in.insert(in.end(), iv.begin(), iv.end());
  Key16 h = smp_hash(in, 3);
  std::array<uint8_t, 8> out;
  std::memcpy(out.data(), h.data(), 8);
  return out;
}

// LL_ENC_RSP with the device's session key diversifier and IV.
inline std::vector<uint8_t> smp_enc_rsp() {
  std::vector<uint8_t> b{0x04};
  uint64_t skd = kernel().rng()();
  uint64_t iv = kernel().rng()();
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(skd >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(iv >> (8 * i)));
  return b;
}

}  // namespace sim
