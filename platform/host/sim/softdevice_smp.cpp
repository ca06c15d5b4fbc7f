// The stack's security manager (the device's side of SMP) and the link layer's encryption.
//
// Legacy pairing as the Bluetooth Core standard runs it (pairing request and response,
// confirm and random values, STK, encryption, key distribution), with the method taken from both
// sides' IO capabilities and MITM flags. The cryptographic functions are stand-ins with the same
// inputs and the same failure behaviour: a wrong passkey makes the confirm check fail, a wrong
// key makes the start of encryption fail (MIC failure).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/smp_crypto.h"
#include "sim/softdevice.h"
#include "sim/trace.h"

namespace sim {
namespace sd {

namespace {

constexpr vtime_t kSmpTimeout = 30 * kSec;

Smp& smp() { return stack().link.smp; }

uint8_t kdist_bits(const ble_gap_sec_kdist_t& k) {
  return static_cast<uint8_t>((k.enc ? 1 : 0) | (k.id ? 2 : 0) | (k.sign ? 4 : 0) | (k.link ? 8 : 0));
}

ble_gap_sec_kdist_t kdist_from(uint8_t b) {
  ble_gap_sec_kdist_t k{};
  k.enc = b & 1;
  k.id = (b >> 1) & 1;
  k.sign = (b >> 2) & 1;
  k.link = (b >> 3) & 1;
  return k;
}

void stop_timer() {
  Smp& m = smp();
  if (m.timer_set) owned_cancel(m.timer);
  m.timer_set = false;
}

void raise_status(uint8_t status, uint8_t src, bool success) {
  Link& l = stack().link;
  Smp& m = l.smp;
  Event e(BLE_GAP_EVT_AUTH_STATUS);
  e.evt()->evt.gap_evt.conn_handle = l.handle;
  ble_gap_evt_auth_status_t& a = e.evt()->evt.gap_evt.params.auth_status;
  a.auth_status = status;
  a.error_src = src & 3;
  a.sm1_levels.lv1 = 1;
  if (success) {
    a.bonded = m.bond;
    a.lesc = m.method == Smp::Lesc;
    a.sm1_levels.lv2 = 1;
    a.sm1_levels.lv3 = l.sec_level >= 3;
    a.sm1_levels.lv4 = l.sec_level >= 4;
    a.kdist_own = kdist_from(m.kdist_own);
    a.kdist_peer = kdist_from(m.kdist_peer);
  }
  raise(std::move(e));
}

void fail(uint8_t status, uint8_t src, bool send_failed) {
  Smp& m = smp();
  if (send_failed) send_smp({0x05, static_cast<uint8_t>(status & 0x7F)});
  stop_timer();
  raise_status(status, src, false);
  bool timed_out = m.timed_out;
  m = Smp{};
  m.timed_out = timed_out;
  kernel().touch();
}

void restart_timer() {
  Smp& m = smp();
  stop_timer();
  m.timer = owned_after(kSmpTimeout, [] {
    Smp& t = smp();
    t.timer_set = false;
    t.timer = 0;
    if (!stack().link.connected || t.state == Smp::Idle) return;
    // No further security procedure on this link after the time-out.
    t.timed_out = true;
    fail(BLE_GAP_SEC_STATUS_TIMEOUT, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, false);
  });
  m.timer_set = true;
}

std::array<uint8_t, 16> random16() {
  std::array<uint8_t, 16> r;
  for (size_t i = 0; i < 16; i += 8) {
    uint64_t v = kernel().rng()();
    std::memcpy(r.data() + i, &v, 8);
  }
  return r;
}

void send_confirm() {
  Smp& m = smp();
  std::array<uint8_t, 16> c = smp_c1(m.tk, m.srand, m.preq, m.pres);
  std::vector<uint8_t> b{0x03};
  b.insert(b.end(), c.begin(), c.end());
  send_smp(b);
  m.state = Smp::WaitRandom;
}

void complete() {
  Smp& m = smp();
  stop_timer();
  raise_status(BLE_GAP_SEC_STATUS_SUCCESS, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
  bool timed_out = m.timed_out;
  m = Smp{};
  m.timed_out = timed_out;
  kernel().touch();
}

void distribute_own_keys() {
  Smp& m = smp();
  Link& l = stack().link;
  if (m.kdist_own & 1) {
    std::array<uint8_t, 16> ltk = random16();
    std::array<uint8_t, 16> r = random16();
    uint16_t ediv = static_cast<uint16_t>(r[8] | (r[9] << 8));
    if (m.have_keyset && m.keyset.keys_own.p_enc_key) {
      ble_gap_enc_key_t& k = *m.keyset.keys_own.p_enc_key;
      std::memcpy(k.enc_info.ltk, ltk.data(), 16);
      k.enc_info.lesc = 0;
      k.enc_info.auth = l.sec_level >= 3;
      k.enc_info.ltk_len = 16;
      k.master_id.ediv = ediv;
      std::memcpy(k.master_id.rand, r.data(), 8);
    }
    std::vector<uint8_t> b{0x06};
    b.insert(b.end(), ltk.begin(), ltk.end());
    send_smp(b);
    b = {0x07, static_cast<uint8_t>(ediv), static_cast<uint8_t>(ediv >> 8)};
    b.insert(b.end(), r.begin(), r.begin() + 8);
    send_smp(b);
  }
  if (m.kdist_own & 2) {
    std::array<uint8_t, 16> irk = random16();
    ble_gap_addr_t a = air::device_addr();
    if (m.have_keyset && m.keyset.keys_own.p_id_key) {
      std::memcpy(m.keyset.keys_own.p_id_key->id_info.irk, irk.data(), 16);
      m.keyset.keys_own.p_id_key->id_addr_info = a;
    }
    std::vector<uint8_t> b{0x08};
    b.insert(b.end(), irk.begin(), irk.end());
    send_smp(b);
    b = {0x09, a.addr_type};
    b.insert(b.end(), a.addr, a.addr + 6);
    send_smp(b);
  }
}

// Bluetooth Core standard, legacy pairing: the responder's (the device's) IO capabilities against
// the initiator's.
Smp::Method method_for(uint8_t r, uint8_t i) {
  enum { DO = 0, DYN = 1, KO = 2, NIO = 3, KD = 4 };
  if (r == NIO || i == NIO) return Smp::JustWorks;
  switch (r) {
    case DO:
    case DYN:
      return (i == KO || i == KD) ? Smp::PasskeyDisplay : Smp::JustWorks;
    case KO:
      return Smp::PasskeyInput;
    case KD:
      return (i == DO || i == DYN) ? Smp::PasskeyInput : Smp::PasskeyDisplay;
    default:
      return Smp::JustWorks;
  }
}

void on_pairing_request(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  Smp& m = l.smp;
  l.sec_request_pending = false;
  if (b.size() < 7) return send_smp({0x05, 0x0A});
  if (m.state != Smp::Idle) return fail(BLE_GAP_SEC_STATUS_UNSPECIFIED, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
  bool timed_out = m.timed_out;
  m = Smp{};
  m.timed_out = timed_out;
  std::memcpy(m.preq, b.data(), 7);
  m.peer.io_caps = b[1] & 7;
  m.peer.oob = b[2] & 1;
  m.peer.bond = (b[3] & 3) == 1;
  m.peer.mitm = (b[3] >> 2) & 1;
  m.peer.lesc = (b[3] >> 3) & 1;
  m.peer.keypress = (b[3] >> 4) & 1;
  m.peer.min_key_size = BLE_GAP_SEC_MIN_KEY_SIZE;
  m.peer.max_key_size = b[4];
  m.peer.kdist_own = kdist_from(b[5]);   // what the central distributes
  m.peer.kdist_peer = kdist_from(b[6]);  // what it asks the device for
  m.state = Smp::WaitParamsReply;
  restart_timer();
  Event e(BLE_GAP_EVT_SEC_PARAMS_REQUEST);
  e.evt()->evt.gap_evt.conn_handle = l.handle;
  e.evt()->evt.gap_evt.params.sec_params_request.peer_params = m.peer;
  raise(std::move(e));
}

void on_peer_key(const std::vector<uint8_t>& b) {
  Smp& m = smp();
  if (m.state != Smp::WaitPeerKeys) return;
  restart_timer();
  ble_gap_sec_keys_t& k = m.keyset.keys_peer;
  bool keys = m.have_keyset;
  switch (b[0]) {
    case 0x06:
      if (b.size() < 17) return;
      if (keys && k.p_enc_key) {
        std::memcpy(k.p_enc_key->enc_info.ltk, b.data() + 1, 16);
        k.p_enc_key->enc_info.ltk_len = 16;
        k.p_enc_key->enc_info.auth = stack().link.sec_level >= 3;
      }
      break;
    case 0x07:
      if (b.size() < 11) return;
      if (keys && k.p_enc_key) {
        k.p_enc_key->master_id.ediv = static_cast<uint16_t>(b[1] | (b[2] << 8));
        std::memcpy(k.p_enc_key->master_id.rand, b.data() + 3, 8);
      }
      m.got_peer |= 1;
      break;
    case 0x08:
      if (b.size() < 17) return;
      if (keys && k.p_id_key) std::memcpy(k.p_id_key->id_info.irk, b.data() + 1, 16);
      break;
    case 0x09:
      if (b.size() < 8) return;
      if (keys && k.p_id_key) {
        k.p_id_key->id_addr_info.addr_id_peer = 1;
        k.p_id_key->id_addr_info.addr_type = b[1] & 0x7F;
        std::memcpy(k.p_id_key->id_addr_info.addr, b.data() + 2, 6);
      }
      m.got_peer |= 2;
      break;
    default:
      break;
  }
  if ((m.got_peer & m.kdist_peer) == m.kdist_peer) complete();
}

}  // namespace

void smp_rx(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  Smp& m = l.smp;
  if (!l.connected || b.empty() || m.timed_out) return;
  switch (b[0]) {
    case 0x01:
      return on_pairing_request(b);
    case 0x03:  // Pairing Confirm
      if (m.state != Smp::WaitConfirm && m.state != Smp::WaitKeyInput) {
        return fail(BLE_GAP_SEC_STATUS_UNSPECIFIED, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
      }
      if (b.size() < 17) return fail(BLE_GAP_SEC_STATUS_INVALID_PARAMS, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
      std::memcpy(m.mconfirm.data(), b.data() + 1, 16);
      restart_timer();
      if (m.state == Smp::WaitConfirm) send_confirm();
      return;
    case 0x04: {  // Pairing Random
      if (m.state != Smp::WaitRandom) return fail(BLE_GAP_SEC_STATUS_UNSPECIFIED, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
      if (b.size() < 17) return fail(BLE_GAP_SEC_STATUS_INVALID_PARAMS, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
      std::memcpy(m.mrand.data(), b.data() + 1, 16);
      if (smp_c1(m.tk, m.mrand, m.preq, m.pres) != m.mconfirm) {
        return fail(BLE_GAP_SEC_STATUS_CONFIRM_VALUE, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
      }
      std::vector<uint8_t> r{0x04};
      r.insert(r.end(), m.srand.begin(), m.srand.end());
      send_smp(r);
      m.stk = smp_s1(m.tk, m.srand, m.mrand);
      m.state = Smp::WaitEncryption;
      restart_timer();
      return;
    }
    case 0x05:  // Pairing Failed
      if (m.state == Smp::Idle) return;
      return fail(static_cast<uint8_t>(0x80 | (b.size() > 1 ? b[1] : 0x08)), BLE_GAP_SEC_STATUS_SOURCE_REMOTE, false);
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
      return on_peer_key(b);
    case 0x0C: {  // Pairing Public Key (LE Secure Connections)
      if (m.state != Smp::WaitConfirm || m.method != Smp::Lesc || b.size() < 65) {
        return fail(BLE_GAP_SEC_STATUS_UNSPECIFIED, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
      }
      std::memcpy(m.peer_pk.pk, b.data() + 1, 64);
      std::vector<uint8_t> own{0x0C};
      for (int i = 0; i < 4; ++i) {
        std::array<uint8_t, 16> r = random16();
        own.insert(own.end(), r.begin(), r.end());
      }
      if (m.have_keyset && m.keyset.keys_own.p_pk) std::memcpy(m.keyset.keys_own.p_pk->pk, own.data() + 1, 64);
      send_smp(own);
      m.state = Smp::WaitDhkey;
      restart_timer();
      Event e(BLE_GAP_EVT_LESC_DHKEY_REQUEST);
      e.evt()->evt.gap_evt.conn_handle = l.handle;
      e.evt()->evt.gap_evt.params.lesc_dhkey_request.p_pk_peer = &m.peer_pk;
      e.evt()->evt.gap_evt.params.lesc_dhkey_request.oobd_req = 0;
      raise(std::move(e));
      return;
    }
    case 0x0D:  // DHKey Check: the central's, after the device's
      return;
    default:
      send_smp({0x05, 0x07});
      return;
  }
}

uint32_t sec_params_reply_fault = 0;

uint32_t sec_params_reply(uint8_t status, const ble_gap_sec_params_t* p, const ble_gap_sec_keyset_t* ks) {
  Link& l = stack().link;
  Smp& m = l.smp;
  if (m.state != Smp::WaitParamsReply) return NRF_ERROR_INVALID_STATE;
  if (sec_params_reply_fault) {
    uint32_t err = sec_params_reply_fault;
    sec_params_reply_fault = 0;
    return err;
  }
  if (status != BLE_GAP_SEC_STATUS_SUCCESS) {
    if (status < BLE_GAP_SEC_STATUS_PASSKEY_ENTRY_FAILED || status > BLE_GAP_SEC_STATUS_X_TRANS_KEY_DISALLOWED) {
      return NRF_ERROR_INVALID_PARAM;
    }
    fail(status, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
    return NRF_SUCCESS;
  }
  if (!p) return NRF_ERROR_INVALID_ADDR;
  if (p->min_key_size < BLE_GAP_SEC_MIN_KEY_SIZE || p->max_key_size > BLE_GAP_SEC_MAX_KEY_SIZE ||
      p->min_key_size > p->max_key_size || p->io_caps > BLE_GAP_IO_CAPS_KEYBOARD_DISPLAY) {
    return NRF_ERROR_INVALID_PARAM;
  }
  m.own = *p;
  if (ks) {
    m.keyset = *ks;
    m.have_keyset = true;
  }
  uint8_t key_size = std::min(p->max_key_size, m.peer.max_key_size);
  if (key_size < p->min_key_size) {
    fail(BLE_GAP_SEC_STATUS_ENC_KEY_SIZE, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
    return NRF_SUCCESS;
  }
  m.bond = p->bond && m.peer.bond;
  bool lesc = p->lesc && m.peer.lesc;
  m.mitm = p->mitm || m.peer.mitm;
  // Keys go only to a bond, and only the encryption and identity keys are supported.
  m.kdist_own = m.bond ? static_cast<uint8_t>(kdist_bits(p->kdist_own) & m.preq[6] & 3) : 0;
  m.kdist_peer = m.bond ? static_cast<uint8_t>(kdist_bits(p->kdist_peer) & m.preq[5] & 3) : 0;
  uint8_t authreq = static_cast<uint8_t>((p->bond ? 1 : 0) | (p->mitm ? 4 : 0) | (p->lesc ? 8 : 0) | (p->keypress ? 16 : 0));
  uint8_t pres[7] = {0x02, p->io_caps, p->oob, authreq, p->max_key_size, m.kdist_peer, m.kdist_own};
  std::memcpy(m.pres, pres, 7);
  send_smp(std::vector<uint8_t>(pres, pres + 7));
  if (lesc) {
    m.method = Smp::Lesc;
  } else if (!m.mitm) {
    m.method = Smp::JustWorks;
  } else {
    m.method = method_for(p->io_caps, m.peer.io_caps);
  }
  m.srand = random16();
  m.tk.fill(0);
  m.state = Smp::WaitConfirm;
  if (m.method == Smp::PasskeyDisplay) {
    m.passkey = static_cast<uint32_t>(kernel().rng()() % 1000000u);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(m.passkey));
    smp_tk_from_passkey(m.passkey, m.tk);
    Event e(BLE_GAP_EVT_PASSKEY_DISPLAY);
    e.evt()->evt.gap_evt.conn_handle = l.handle;
    std::memcpy(e.evt()->evt.gap_evt.params.passkey_display.passkey, digits, BLE_GAP_PASSKEY_LEN);
    e.evt()->evt.gap_evt.params.passkey_display.match_request = 0;
    raise(std::move(e));
    emit("sec", std::string("passkey ") + digits);
  } else if (m.method == Smp::PasskeyInput) {
    m.state = Smp::WaitKeyInput;
    Event e(BLE_GAP_EVT_AUTH_KEY_REQUEST);
    e.evt()->evt.gap_evt.conn_handle = l.handle;
    e.evt()->evt.gap_evt.params.auth_key_request.key_type = BLE_GAP_AUTH_KEY_TYPE_PASSKEY;
    raise(std::move(e));
  }
  restart_timer();
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t auth_key_reply(uint8_t key_type, const uint8_t* key) {
  Smp& m = smp();
  if (m.state != Smp::WaitKeyInput) return NRF_ERROR_INVALID_STATE;
  if (key_type == BLE_GAP_AUTH_KEY_TYPE_NONE) {
    fail(BLE_GAP_SEC_STATUS_PASSKEY_ENTRY_FAILED, BLE_GAP_SEC_STATUS_SOURCE_LOCAL, true);
    return NRF_SUCCESS;
  }
  if (key_type != BLE_GAP_AUTH_KEY_TYPE_PASSKEY) return NRF_ERROR_INVALID_PARAM;
  if (!key) return NRF_ERROR_INVALID_ADDR;
  uint32_t v = 0;
  for (int i = 0; i < BLE_GAP_PASSKEY_LEN; ++i) {
    if (key[i] < '0' || key[i] > '9') return NRF_ERROR_INVALID_PARAM;
    v = v * 10 + static_cast<uint32_t>(key[i] - '0');
  }
  m.passkey = v;
  smp_tk_from_passkey(v, m.tk);
  bool confirm_waiting = std::any_of(m.mconfirm.begin(), m.mconfirm.end(), [](uint8_t c) { return c != 0; });
  m.state = Smp::WaitConfirm;
  if (confirm_waiting) send_confirm();
  return NRF_SUCCESS;
}

uint32_t lesc_dhkey_reply(const ble_gap_lesc_dhkey_t* dhkey) {
  Smp& m = smp();
  if (m.state != Smp::WaitDhkey) return NRF_ERROR_INVALID_STATE;
  if (!dhkey) return NRF_ERROR_INVALID_ADDR;
  std::array<uint8_t, 16> k;
  std::memcpy(k.data(), dhkey->key, 16);
  m.stk = k;
  std::vector<uint8_t> b{0x0D};
  std::array<uint8_t, 16> check = smp_s1(k, m.srand, m.mrand);
  b.insert(b.end(), check.begin(), check.end());
  send_smp(b);
  m.state = Smp::WaitEncryption;
  restart_timer();
  return NRF_SUCCESS;
}

uint32_t authenticate(const ble_gap_sec_params_t* p) {
  Link& l = stack().link;
  if (!p) return NRF_ERROR_INVALID_ADDR;
  if (l.smp.timed_out) return NRF_ERROR_TIMEOUT;
  if (l.smp.state != Smp::Idle || l.enc_pending || l.sec_request_pending) return NRF_ERROR_BUSY;
  if (p->io_caps > BLE_GAP_IO_CAPS_KEYBOARD_DISPLAY) return NRF_ERROR_INVALID_PARAM;
  uint8_t authreq = static_cast<uint8_t>((p->bond ? 1 : 0) | (p->mitm ? 4 : 0) | (p->lesc ? 8 : 0) | (p->keypress ? 16 : 0));
  send_smp({0x0B, authreq});
  l.sec_request_pending = true;
  return NRF_SUCCESS;
}

void smp_link_closed() {
  stop_timer();
}

// ---- link layer encryption ----

void ll_enc_req(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  if (!l.connected || b.size() < 23) return;
  std::array<uint8_t, 8> skdm;
  std::array<uint8_t, 4> ivm;
  std::memcpy(skdm.data(), b.data() + 11, 8);
  std::memcpy(ivm.data(), b.data() + 19, 4);
  l.enc_check = skdm;
  l.enc_iv = ivm;
  l.sec_request_pending = false;
  if (l.smp.state == Smp::WaitEncryption) {
    l.enc_with_stk = true;
    l.enc_key = l.smp.stk;
    l.enc_key_auth = l.smp.method == Smp::PasskeyDisplay || l.smp.method == Smp::PasskeyInput;
    l.enc_key_lesc = l.smp.method == Smp::Lesc;
    if (smp_key_check(l.enc_key, ivm) != skdm) {
      air::mic_failure();
      return;
    }
    send(Pdu{Pdu::Control, smp_enc_rsp()});
    send(Pdu{Pdu::Control, {0x05}});
    return;
  }
  l.enc_with_stk = false;
  l.enc_pending = true;
  Event e(BLE_GAP_EVT_SEC_INFO_REQUEST);
  e.evt()->evt.gap_evt.conn_handle = l.handle;
  ble_gap_evt_sec_info_request_t& r = e.evt()->evt.gap_evt.params.sec_info_request;
  r.peer_addr = l.peer_addr;
  std::memcpy(r.master_id.rand, b.data() + 1, 8);
  r.master_id.ediv = static_cast<uint16_t>(b[9] | (b[10] << 8));
  r.enc_info = 1;
  r.id_info = 0;
  r.sign_info = 0;
  raise(std::move(e));
}

uint32_t sec_info_reply(const ble_gap_enc_info_t* enc) {
  Link& l = stack().link;
  if (!l.enc_pending) return NRF_ERROR_INVALID_STATE;
  l.enc_pending = false;
  if (!enc) {
    // LL_REJECT_EXT_IND: PIN or key missing.
    send(Pdu{Pdu::Control, {0x11, 0x03, 0x06}});
    return NRF_SUCCESS;
  }
  std::memcpy(l.enc_key.data(), enc->ltk, 16);
  l.enc_key_auth = enc->auth;
  l.enc_key_lesc = enc->lesc;
  if (smp_key_check(l.enc_key, l.enc_iv) != l.enc_check) {
    air::mic_failure();
    return NRF_SUCCESS;
  }
  send(Pdu{Pdu::Control, smp_enc_rsp()});
  send(Pdu{Pdu::Control, {0x05}});
  return NRF_SUCCESS;
}

void ll_start_enc_rsp() {
  Link& l = stack().link;
  if (!l.connected) return;
  l.encrypted = true;
  l.ltk = l.enc_key;
  l.ltk_auth = l.enc_key_auth;
  l.lesc = l.enc_key_lesc;
  l.sec_level = static_cast<uint8_t>(l.enc_key_auth ? (l.enc_key_lesc ? 4 : 3) : 2);
  l.key_size = l.enc_with_stk ? std::min(l.smp.own.max_key_size, l.smp.peer.max_key_size) : 16;
  Event e(BLE_GAP_EVT_CONN_SEC_UPDATE);
  e.evt()->evt.gap_evt.conn_handle = l.handle;
  e.evt()->evt.gap_evt.params.conn_sec_update.conn_sec.sec_mode.sm = 1;
  e.evt()->evt.gap_evt.params.conn_sec_update.conn_sec.sec_mode.lv = l.sec_level;
  e.evt()->evt.gap_evt.params.conn_sec_update.conn_sec.encr_key_size = l.key_size;
  raise(std::move(e));
  send(Pdu{Pdu::Control, {0x06}});
  Smp& m = l.smp;
  if (m.state == Smp::WaitEncryption) {
    distribute_own_keys();
    if (m.kdist_peer == 0) {
      complete();
    } else {
      m.state = Smp::WaitPeerKeys;
      restart_timer();
    }
  }
  kernel().touch();
}

}  // namespace sd
}  // namespace sim
