// The peer manager: security procedures of the link, bonds and their storage.
#include "peer_manager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "app_error.h"
#include "ble_conn_state.h"
#include "nrf_log.h"
#include "pm_storage.h"
#include "sdk_config.h"
#include "sim/aes.h"
#include "sim/hooks.h"
#include "sim/kernel.h"
#include "sim/peer_manager_internal.h"
#include "sim/sdh.h"

using sim::kernel;

namespace {

constexpr uint16_t kFileBase = 0xC000;

struct Peer {
  pm_peer_id_t id = PM_PEER_ID_INVALID;
  ble_gap_addr_t addr{};           // the central's identity (or connection) address
  ble_gap_enc_key_t own_ltk{};     // the key the device gave the central
  ble_gap_id_key_t peer_id{};
  ble_gap_enc_key_t peer_ltk{};
  std::vector<uint8_t> local_db;   // the link's system attributes (CCCDs)
  uint32_t rank = 0;               // 0: no rank stored
};

struct LinkState {
  uint16_t conn = BLE_CONN_HANDLE_INVALID;
  pm_peer_id_t peer = PM_PEER_ID_INVALID;
  ble_gap_addr_t addr{};
  bool pairing = false;
  bool encrypting = false;
  pm_conn_sec_procedure_t procedure = PM_CONN_SEC_PROCEDURE_ENCRYPTION;
  // What a handler answered during PM_EVT_CONN_SEC_CONFIG_REQ / PM_EVT_CONN_SEC_PARAMS_REQ.
  bool allow_repairing = false;
  bool params_replied = false;
  ble_gap_sec_params_t params_reply{};
  bool params_reply_none = false;
  // Where the stack writes the keys of the pairing.
  ble_gap_enc_key_t own_enc{};
  ble_gap_id_key_t own_id{};
  ble_gap_enc_key_t peer_enc{};
  ble_gap_id_key_t peer_idk{};
  ble_gap_lesc_p256_pk_t own_pk{};
  ble_gap_lesc_p256_pk_t peer_pk{};
};

struct Pending {
  pm_peer_id_t peer;
  pm_peer_data_id_t data;
};

struct State {
  bool initialised = false;
  pm_evt_handler_t handlers[PM_MAX_REGISTRANTS] = {};
  int handler_count = 0;
  // The security parameters: the manager's own copy, replaced with one store of the pointer.
  ble_gap_sec_params_t params_buf[2] = {};
  ble_gap_sec_params_t* volatile params = nullptr;
  std::map<pm_peer_id_t, Peer> peers;
  LinkState link;
  uint32_t top_rank = 0;
  bool in_config_req = false;
  bool in_params_req = false;
  // Writes that did not fit; retried after the next garbage collection.
  std::vector<Pending> pending;
  int deletes_outstanding = 0;
  bool delete_all = false;
};

State s;

uint16_t file_of(pm_peer_id_t id) { return static_cast<uint16_t>(kFileBase + id); }

void put(std::vector<uint8_t>& b, const void* p, size_t n) {
  const uint8_t* c = static_cast<const uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}

void put_addr(std::vector<uint8_t>& b, const ble_gap_addr_t& a) {
  b.push_back(static_cast<uint8_t>(a.addr_type | (a.addr_id_peer << 7)));
  put(b, a.addr, 6);
}

void put_enc(std::vector<uint8_t>& b, const ble_gap_enc_key_t& k) {
  put(b, k.enc_info.ltk, 16);
  b.push_back(static_cast<uint8_t>(k.enc_info.lesc | (k.enc_info.auth << 1) | (k.enc_info.ltk_len << 2)));
  b.push_back(static_cast<uint8_t>(k.master_id.ediv));
  b.push_back(static_cast<uint8_t>(k.master_id.ediv >> 8));
  put(b, k.master_id.rand, 8);
}

struct Reader {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  bool ok = true;
  void get(void* p, size_t n) {
    if (at + n > b.size()) {
      ok = false;
      std::memset(p, 0, n);
      return;
    }
    std::memcpy(p, b.data() + at, n);
    at += n;
  }
  uint8_t byte() {
    uint8_t v = 0;
    get(&v, 1);
    return v;
  }
  ble_gap_addr_t addr() {
    ble_gap_addr_t a{};
    uint8_t t = byte();
    a.addr_type = t & 0x7F;
    a.addr_id_peer = t >> 7;
    get(a.addr, 6);
    return a;
  }
  ble_gap_enc_key_t enc() {
    ble_gap_enc_key_t k{};
    get(k.enc_info.ltk, 16);
    uint8_t f = byte();
    k.enc_info.lesc = f & 1;
    k.enc_info.auth = (f >> 1) & 1;
    k.enc_info.ltk_len = (f >> 2) & 0x3F;
    uint8_t lo = byte();
    uint8_t hi = byte();
    k.master_id.ediv = static_cast<uint16_t>(lo | (hi << 8));
    get(k.master_id.rand, 8);
    return k;
  }
};

std::vector<uint8_t> bond_bytes(const Peer& p) {
  std::vector<uint8_t> b;
  put_addr(b, p.addr);
  b.push_back(BLE_GAP_ROLE_PERIPH);
  put_enc(b, p.own_ltk);
  put(b, p.peer_id.id_info.irk, 16);
  put_addr(b, p.peer_id.id_addr_info);
  put_enc(b, p.peer_ltk);
  return b;
}

bool bond_from(const std::vector<uint8_t>& b, Peer& p) {
  Reader r{b};
  p.addr = r.addr();
  r.byte();
  p.own_ltk = r.enc();
  r.get(p.peer_id.id_info.irk, 16);
  p.peer_id.id_addr_info = r.addr();
  p.peer_ltk = r.enc();
  return r.ok;
}

bool same_addr(const ble_gap_addr_t& a, const ble_gap_addr_t& b) {
  return a.addr_type == b.addr_type && std::memcmp(a.addr, b.addr, 6) == 0;
}

void send(pm_evt_t& e) {
  for (int i = 0; i < s.handler_count; ++i) s.handlers[i](&e);
}

pm_evt_t evt(pm_evt_id_t id, uint16_t conn, pm_peer_id_t peer) {
  pm_evt_t e{};
  e.evt_id = id;
  e.conn_handle = conn;
  e.peer_id = peer;
  return e;
}

// A reply the stack refuses because the link has ended meanwhile (its disconnection event is
// on its way) leaves nothing to do: the procedure ended with the link.
void error_unexpected(uint16_t conn, pm_peer_id_t peer, ret_code_t err) {
  if (err == BLE_ERROR_INVALID_CONN_HANDLE) return;
  pm_evt_t e = evt(PM_EVT_ERROR_UNEXPECTED, conn, peer);
  e.params.error_unexpected.error = err;
  send(e);
}

uint16_t conn_of(pm_peer_id_t peer) { return s.link.peer == peer ? s.link.conn : BLE_CONN_HANDLE_INVALID; }

void store(pm_peer_id_t id, pm_peer_data_id_t data);

void stored(pm_peer_id_t id, pm_peer_data_id_t data, uint32_t result) {
  if (result == NRF_ERROR_NO_MEM) {
    s.pending.push_back(Pending{id, data});
    pm_evt_t e = evt(PM_EVT_STORAGE_FULL, conn_of(id), id);
    send(e);
    return;
  }
  if (!s.peers.count(id)) return;  // deleted meanwhile
  if (result != NRF_SUCCESS) {
    pm_evt_t e = evt(PM_EVT_PEER_DATA_UPDATE_FAILED, conn_of(id), id);
    e.params.peer_data_update_failed.data_id = data;
    e.params.peer_data_update_failed.action = PM_PEER_DATA_OP_UPDATE;
    e.params.peer_data_update_failed.error = result;
    send(e);
    return;
  }
  pm_evt_t e = evt(PM_EVT_PEER_DATA_UPDATE_SUCCEEDED, conn_of(id), id);
  e.params.peer_data_update_succeeded.data_id = data;
  e.params.peer_data_update_succeeded.action = PM_PEER_DATA_OP_UPDATE;
  e.params.peer_data_update_succeeded.flash_changed = true;
  send(e);
}

void store(pm_peer_id_t id, pm_peer_data_id_t data) {
  auto it = s.peers.find(id);
  if (it == s.peers.end()) return;
  const Peer& p = it->second;
  std::vector<uint8_t> bytes;
  switch (data) {
    case PM_PEER_DATA_ID_BONDING:
      bytes = bond_bytes(p);
      break;
    case PM_PEER_DATA_ID_GATT_LOCAL:
      bytes = p.local_db;
      break;
    case PM_PEER_DATA_ID_PEER_RANK:
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(p.rank >> (8 * i)));
      break;
    default:
      return;
  }
  sim::pm_storage::update(file_of(id), static_cast<uint16_t>(data), bytes,
                          [id, data](uint32_t result) { stored(id, data, result); });
}

void load() {
  s.peers.clear();
  s.top_rank = 0;
  for (const sim::pm_storage::Record& r : sim::pm_storage::records()) {
    if (r.file < kFileBase || r.file >= kFileBase + PM_PEER_ID_N_AVAILABLE_IDS) continue;
    pm_peer_id_t id = static_cast<pm_peer_id_t>(r.file - kFileBase);
    Peer& p = s.peers[id];
    p.id = id;
    if (r.key == PM_PEER_DATA_ID_BONDING) {
      bond_from(r.data, p);
    } else if (r.key == PM_PEER_DATA_ID_GATT_LOCAL) {
      p.local_db = r.data;
    } else if (r.key == PM_PEER_DATA_ID_PEER_RANK && r.data.size() >= 4) {
      p.rank = static_cast<uint32_t>(r.data[0] | (r.data[1] << 8) | (r.data[2] << 16) |
                                     (static_cast<uint32_t>(r.data[3]) << 24));
      s.top_rank = std::max(s.top_rank, p.rank);
    }
  }
  // A peer without its bonding data (a write cut short) is no bond.
  for (auto it = s.peers.begin(); it != s.peers.end();) {
    bool bonded = false;
    for (const sim::pm_storage::Record& r : sim::pm_storage::records()) {
      bonded |= r.file == file_of(it->first) && r.key == PM_PEER_DATA_ID_BONDING;
    }
    it = bonded ? std::next(it) : s.peers.erase(it);
  }
}

// A bonded central that distributed its IRK may connect with any resolvable private address
// of it; an all-zero IRK resolves nothing.
bool resolves(const Peer& p, const ble_gap_addr_t& a) {
  const uint8_t* irk = p.peer_id.id_info.irk;
  if (a.addr_type != BLE_GAP_ADDR_TYPE_RANDOM_PRIVATE_RESOLVABLE || !p.peer_id.id_addr_info.addr_id_peer ||
      std::all_of(irk, irk + BLE_GAP_SEC_KEY_LEN, [](uint8_t b) { return b == 0; })) {
    return false;
  }
  return sim::rpa_resolves(irk, a.addr);
}

pm_peer_id_t find_by_addr(const ble_gap_addr_t& a) {
  for (auto& [id, p] : s.peers) {
    if (same_addr(p.addr, a) || (p.peer_id.id_addr_info.addr_id_peer && same_addr(p.peer_id.id_addr_info, a))) return id;
  }
  for (auto& [id, p] : s.peers) {
    if (resolves(p, a)) return id;
  }
  return PM_PEER_ID_INVALID;
}

pm_peer_id_t find_by_master_id(const ble_gap_master_id_t& m) {
  for (auto& [id, p] : s.peers) {
    if (p.own_ltk.enc_info.ltk_len && p.own_ltk.master_id.ediv == m.ediv &&
        std::memcmp(p.own_ltk.master_id.rand, m.rand, 8) == 0) {
      return id;
    }
  }
  return PM_PEER_ID_INVALID;
}

pm_peer_id_t free_peer_id() {
  for (pm_peer_id_t id = 0; id < PM_PEER_ID_N_AVAILABLE_IDS; ++id) {
    if (!s.peers.count(id)) return id;
  }
  return PM_PEER_ID_INVALID;
}

void apply_local_db(uint16_t conn, pm_peer_id_t peer) {
  auto it = s.peers.find(peer);
  if (it == s.peers.end() || it->second.local_db.empty()) return;
  const std::vector<uint8_t>& db = it->second.local_db;
  if (sd_ble_gatts_sys_attr_set(conn, db.data(), static_cast<uint16_t>(db.size()), 0) != NRF_SUCCESS) {
    (void)sd_ble_gatts_sys_attr_set(conn, nullptr, 0, 0);
  }
}

void refresh_local_db(uint16_t conn, pm_peer_id_t peer) {
  auto it = s.peers.find(peer);
  if (it == s.peers.end()) return;
  uint8_t buf[256];
  uint16_t len = sizeof buf;
  if (sd_ble_gatts_sys_attr_get(conn, buf, &len, 0) != NRF_SUCCESS) return;
  std::vector<uint8_t> db(buf, buf + len);
  if (db == it->second.local_db) return;
  it->second.local_db = db;
  store(peer, PM_PEER_DATA_ID_GATT_LOCAL);
}

void on_sec_params_request(const ble_gap_evt_t& g) {
  LinkState& l = s.link;
  uint16_t conn = g.conn_handle;
  l.pairing = true;
  l.allow_repairing = false;
  l.params_replied = false;
  if (l.peer != PM_PEER_ID_INVALID) {
    // A bonded central pairs again: only with a handler's permission.
    pm_evt_t e = evt(PM_EVT_CONN_SEC_CONFIG_REQ, conn, l.peer);
    s.in_config_req = true;
    send(e);
    s.in_config_req = false;
    if (!l.allow_repairing) {
      // Refused: the failure comes back with BLE_GAP_EVT_AUTH_STATUS.
      l.procedure = PM_CONN_SEC_PROCEDURE_BONDING;
      ret_code_t err = sd_ble_gap_sec_params_reply(conn, BLE_GAP_SEC_STATUS_PAIRING_NOT_SUPP, nullptr, nullptr);
      if (err != NRF_SUCCESS) error_unexpected(conn, l.peer, err);
      return;
    }
  }
  pm_evt_t e = evt(PM_EVT_CONN_SEC_PARAMS_REQ, conn, l.peer);
  e.params.conn_sec_params_req.p_peer_params = &g.params.sec_params_request.peer_params;
  s.in_params_req = true;
  send(e);
  s.in_params_req = false;
  const ble_gap_sec_params_t* params = s.params;
  if (l.params_replied) params = l.params_reply_none ? nullptr : &l.params_reply;
  l.procedure = g.params.sec_params_request.peer_params.bond ? PM_CONN_SEC_PROCEDURE_BONDING
                                                             : PM_CONN_SEC_PROCEDURE_PAIRING;
  if (!params) {
    ret_code_t err = sd_ble_gap_sec_params_reply(conn, BLE_GAP_SEC_STATUS_PAIRING_NOT_SUPP, nullptr, nullptr);
    if (err != NRF_SUCCESS) error_unexpected(conn, l.peer, err);
    return;
  }
  l.own_enc = ble_gap_enc_key_t{};
  l.own_id = ble_gap_id_key_t{};
  l.peer_enc = ble_gap_enc_key_t{};
  l.peer_idk = ble_gap_id_key_t{};
  ble_gap_sec_keyset_t ks{{&l.own_enc, &l.own_id, nullptr, &l.own_pk}, {&l.peer_enc, &l.peer_idk, nullptr, &l.peer_pk}};
  ret_code_t err = sd_ble_gap_sec_params_reply(conn, BLE_GAP_SEC_STATUS_SUCCESS, params, &ks);
  if (err != NRF_SUCCESS) {
    l.pairing = false;
    error_unexpected(conn, l.peer, err);
    return;
  }
  l.procedure = params->bond && g.params.sec_params_request.peer_params.bond ? PM_CONN_SEC_PROCEDURE_BONDING
                                                                               : PM_CONN_SEC_PROCEDURE_PAIRING;
  pm_evt_t st = evt(PM_EVT_CONN_SEC_START, conn, l.peer);
  st.params.conn_sec_start.procedure = l.procedure;
  send(st);
}

void on_auth_status(const ble_gap_evt_t& g) {
  LinkState& l = s.link;
  uint16_t conn = g.conn_handle;
  const ble_gap_evt_auth_status_t& a = g.params.auth_status;
  bool was_pairing = l.pairing;
  l.pairing = false;
  if (a.auth_status != BLE_GAP_SEC_STATUS_SUCCESS) {
    pm_evt_t e = evt(PM_EVT_CONN_SEC_FAILED, conn, l.peer);
    e.params.conn_sec_failed.procedure = was_pairing ? l.procedure : PM_CONN_SEC_PROCEDURE_PAIRING;
    e.params.conn_sec_failed.error = a.auth_status;
    e.params.conn_sec_failed.error_src = a.error_src;
    send(e);
    return;
  }
  if (!a.bonded) {
    pm_evt_t e = evt(PM_EVT_CONN_SEC_SUCCEEDED, conn, l.peer);
    e.params.conn_sec_succeeded.procedure = PM_CONN_SEC_PROCEDURE_PAIRING;
    e.params.conn_sec_succeeded.data_stored = false;
    send(e);
    return;
  }
  pm_peer_id_t id = l.peer != PM_PEER_ID_INVALID ? l.peer : free_peer_id();
  if (id == PM_PEER_ID_INVALID) {
    error_unexpected(conn, id, NRF_ERROR_NO_MEM);
    return;
  }
  Peer& p = s.peers[id];
  p.id = id;
  p.addr = l.peer_idk.id_addr_info.addr_id_peer ? l.peer_idk.id_addr_info : l.addr;
  p.own_ltk = l.own_enc;
  p.peer_id = l.peer_idk;
  p.peer_ltk = l.peer_enc;
  l.peer = id;
  uint8_t buf[256];
  uint16_t len = sizeof buf;
  if (sd_ble_gatts_sys_attr_get(conn, buf, &len, 0) == NRF_SUCCESS) p.local_db.assign(buf, buf + len);
  store(id, PM_PEER_DATA_ID_BONDING);
  store(id, PM_PEER_DATA_ID_GATT_LOCAL);
  pm_evt_t e = evt(PM_EVT_CONN_SEC_SUCCEEDED, conn, id);
  e.params.conn_sec_succeeded.procedure = PM_CONN_SEC_PROCEDURE_BONDING;
  e.params.conn_sec_succeeded.data_stored = true;
  send(e);
}

void on_sec_info_request(const ble_gap_evt_t& g) {
  LinkState& l = s.link;
  uint16_t conn = g.conn_handle;
  pm_peer_id_t id = find_by_master_id(g.params.sec_info_request.master_id);
  if (id == PM_PEER_ID_INVALID) {
    ret_code_t err = sd_ble_gap_sec_info_reply(conn, nullptr, nullptr, nullptr);
    if (err != NRF_SUCCESS) error_unexpected(conn, l.peer, err);
    pm_evt_t e = evt(PM_EVT_CONN_SEC_FAILED, conn, l.peer);
    e.params.conn_sec_failed.procedure = PM_CONN_SEC_PROCEDURE_ENCRYPTION;
    e.params.conn_sec_failed.error = PM_CONN_SEC_ERROR_PIN_OR_KEY_MISSING;
    e.params.conn_sec_failed.error_src = BLE_GAP_SEC_STATUS_SOURCE_LOCAL;
    send(e);
    return;
  }
  l.peer = id;
  l.encrypting = true;
  pm_evt_t st = evt(PM_EVT_CONN_SEC_START, conn, id);
  st.params.conn_sec_start.procedure = PM_CONN_SEC_PROCEDURE_ENCRYPTION;
  send(st);
  ret_code_t err = sd_ble_gap_sec_info_reply(conn, &s.peers[id].own_ltk.enc_info, nullptr, nullptr);
  if (err != NRF_SUCCESS) {
    l.encrypting = false;
    error_unexpected(conn, id, err);
  }
}

void on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  if (!s.initialised) return;
  const ble_gap_evt_t& g = p_ble_evt->evt.gap_evt;
  LinkState& l = s.link;
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED: {
      l = LinkState{};
      l.conn = g.conn_handle;
      l.addr = g.params.connected.peer_addr;
      l.peer = find_by_addr(l.addr);
      if (l.peer != PM_PEER_ID_INVALID) {
        apply_local_db(l.conn, l.peer);
        pm_evt_t e = evt(PM_EVT_BONDED_PEER_CONNECTED, l.conn, l.peer);
        send(e);
      }
      break;
    }
    case BLE_GAP_EVT_DISCONNECTED:
      if (g.conn_handle == l.conn) l = LinkState{};
      break;
    case BLE_GAP_EVT_SEC_PARAMS_REQUEST:
      if (g.conn_handle == l.conn) on_sec_params_request(g);
      break;
    case BLE_GAP_EVT_SEC_INFO_REQUEST:
      if (g.conn_handle == l.conn) on_sec_info_request(g);
      break;
    case BLE_GAP_EVT_CONN_SEC_UPDATE:
      if (g.conn_handle == l.conn && l.encrypting) {
        l.encrypting = false;
        pm_evt_t e = evt(PM_EVT_CONN_SEC_SUCCEEDED, l.conn, l.peer);
        e.params.conn_sec_succeeded.procedure = PM_CONN_SEC_PROCEDURE_ENCRYPTION;
        e.params.conn_sec_succeeded.data_stored = false;
        send(e);
      }
      break;
    case BLE_GAP_EVT_AUTH_STATUS:
      if (g.conn_handle == l.conn) on_auth_status(g);
      break;
    case BLE_GATTS_EVT_SYS_ATTR_MISSING: {
      uint16_t conn = p_ble_evt->evt.gatts_evt.conn_handle;
      if (conn != l.conn) break;
      auto it = s.peers.find(l.peer);
      if (it != s.peers.end() && !it->second.local_db.empty()) {
        apply_local_db(conn, l.peer);
      } else {
        (void)sd_ble_gatts_sys_attr_set(conn, nullptr, 0, 0);
      }
      break;
    }
    case BLE_GATTS_EVT_WRITE: {
      const ble_gatts_evt_write_t& w = p_ble_evt->evt.gatts_evt.params.write;
      uint16_t conn = p_ble_evt->evt.gatts_evt.conn_handle;
      if (conn == l.conn && l.peer != PM_PEER_ID_INVALID && w.uuid.type == BLE_UUID_TYPE_BLE &&
          w.uuid.uuid == BLE_UUID_DESCRIPTOR_CLIENT_CHAR_CONFIG) {
        refresh_local_db(conn, l.peer);
      }
      break;
    }
    default:
      break;
  }
}

void gc_done(uint32_t result) {
  pm_evt_t e = evt(result == NRF_SUCCESS ? PM_EVT_FLASH_GARBAGE_COLLECTED : PM_EVT_FLASH_GARBAGE_COLLECTION_FAILED,
                   BLE_CONN_HANDLE_INVALID, PM_PEER_ID_INVALID);
  if (result != NRF_SUCCESS) e.params.garbage_collection_failed.error = result;
  send(e);
  std::vector<Pending> retry;
  retry.swap(s.pending);
  for (const Pending& p : retry) store(p.peer, p.data);
}

sim::sdh::HostBleObserver observer(PM_BLE_OBSERVER_PRIO, 5, on_ble_evt, "peer_manager");
sim::HookRegistrar registrar(nullptr, [] { s = State{}; }, [] { s = State{}; });

}  // namespace

namespace sim {
namespace pm {

void start_gc() { pm_storage::gc(gc_done); }

}  // namespace pm
}  // namespace sim

extern "C" {

ret_code_t pm_init(void) {
  kernel().call(__func__);
  if (s.initialised) return NRF_SUCCESS;
  sim::pm_storage::init();
  load();
  s.initialised = true;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t pm_register(pm_evt_handler_t event_handler) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (!event_handler) return NRF_ERROR_NULL;
  if (s.handler_count >= PM_MAX_REGISTRANTS) return NRF_ERROR_NO_MEM;
  s.handlers[s.handler_count++] = event_handler;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t pm_sec_params_set(ble_gap_sec_params_t* p_sec_params) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (!p_sec_params) {
    if (s.params != nullptr) {
      s.params = nullptr;
      kernel().touch();
    }
    return NRF_SUCCESS;
  }
  const ble_gap_sec_params_t& p = *p_sec_params;
  if (p.min_key_size < BLE_GAP_SEC_MIN_KEY_SIZE || p.max_key_size > BLE_GAP_SEC_MAX_KEY_SIZE ||
      p.min_key_size > p.max_key_size || p.io_caps > BLE_GAP_IO_CAPS_KEYBOARD_DISPLAY) {
    return NRF_ERROR_INVALID_PARAM;
  }
  ble_gap_sec_params_t* current = s.params;
  if (current && std::memcmp(current, &p, sizeof p) == 0) return NRF_SUCCESS;
  // The copy goes to the buffer not in use, so the event interrupt never sees half of it.
  ble_gap_sec_params_t* next = current == &s.params_buf[0] ? &s.params_buf[1] : &s.params_buf[0];
  *next = p;
  s.params = next;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t pm_conn_secure(uint16_t conn_handle, bool force_repairing) {
  kernel().call(__func__);
  (void)force_repairing;
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (!ble_conn_state_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  const ble_gap_sec_params_t* params = s.params;
  if (!params) return NRF_ERROR_NOT_SUPPORTED;
  return sd_ble_gap_authenticate(conn_handle, params);
}

ret_code_t pm_conn_sec_config_reply(uint16_t conn_handle, pm_conn_sec_config_t* p_conn_sec_config) {
  kernel().call(__func__);
  if (!p_conn_sec_config) return NRF_ERROR_NULL;
  if (!s.in_config_req || conn_handle != s.link.conn) return NRF_ERROR_INVALID_STATE;
  s.link.allow_repairing = p_conn_sec_config->allow_repairing;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t pm_conn_sec_params_reply(uint16_t conn_handle, ble_gap_sec_params_t* p_sec_params, void const* p_context) {
  kernel().call(__func__);
  (void)p_context;
  if (!s.in_params_req || conn_handle != s.link.conn) return NRF_ERROR_INVALID_STATE;
  s.link.params_replied = true;
  s.link.params_reply_none = p_sec_params == nullptr;
  if (p_sec_params) s.link.params_reply = *p_sec_params;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t pm_conn_sec_status_get(uint16_t conn_handle, pm_conn_sec_status_t* p_conn_sec_status) {
  kernel().call(__func__);
  if (!p_conn_sec_status) return NRF_ERROR_NULL;
  if (!ble_conn_state_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  pm_conn_sec_status_t st{};
  st.connected = 1;
  st.encrypted = ble_conn_state_encrypted(conn_handle);
  st.mitm_protected = ble_conn_state_mitm_protected(conn_handle);
  st.bonded = conn_handle == s.link.conn && s.link.peer != PM_PEER_ID_INVALID;
  st.lesc = ble_conn_state_lesc(conn_handle);
  *p_conn_sec_status = st;
  return NRF_SUCCESS;
}

ret_code_t pm_peer_id_get(uint16_t conn_handle, pm_peer_id_t* p_peer_id) {
  kernel().call(__func__);
  if (!p_peer_id) return NRF_ERROR_NULL;
  *p_peer_id = conn_handle != BLE_CONN_HANDLE_INVALID && conn_handle == s.link.conn ? s.link.peer : PM_PEER_ID_INVALID;
  return NRF_SUCCESS;
}

ret_code_t pm_conn_handle_get(pm_peer_id_t peer_id, uint16_t* p_conn_handle) {
  kernel().call(__func__);
  if (!p_conn_handle) return NRF_ERROR_NULL;
  *p_conn_handle = conn_of(peer_id);
  return NRF_SUCCESS;
}

uint32_t pm_peer_count(void) {
  kernel().call(__func__);
  return static_cast<uint32_t>(s.peers.size());
}

pm_peer_id_t pm_next_peer_id_get(pm_peer_id_t prev_peer_id) {
  kernel().call(__func__);
  auto it = prev_peer_id == PM_PEER_ID_INVALID ? s.peers.begin() : s.peers.upper_bound(prev_peer_id);
  return it == s.peers.end() ? PM_PEER_ID_INVALID : it->first;
}

ret_code_t pm_peer_delete(pm_peer_id_t peer_id) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (!s.peers.count(peer_id)) return NRF_ERROR_INVALID_PARAM;
  s.peers.erase(peer_id);
  if (s.link.peer == peer_id) s.link.peer = PM_PEER_ID_INVALID;
  s.pending.erase(std::remove_if(s.pending.begin(), s.pending.end(), [peer_id](const Pending& p) { return p.peer == peer_id; }),
                  s.pending.end());
  ++s.deletes_outstanding;
  sim::pm_storage::delete_file(file_of(peer_id), [peer_id](uint32_t result) {
    --s.deletes_outstanding;
    pm_evt_t e = evt(result == NRF_SUCCESS ? PM_EVT_PEER_DELETE_SUCCEEDED : PM_EVT_PEER_DELETE_FAILED,
                     BLE_CONN_HANDLE_INVALID, peer_id);
    if (result != NRF_SUCCESS) e.params.peer_delete_failed.error = result;
    send(e);
    if (s.delete_all && s.deletes_outstanding == 0) {
      s.delete_all = false;
      pm_evt_t all = evt(PM_EVT_PEERS_DELETE_SUCCEEDED, BLE_CONN_HANDLE_INVALID, PM_PEER_ID_INVALID);
      send(all);
    }
  });
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t pm_peers_delete(void) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  s.delete_all = true;
  kernel().touch();
  std::vector<pm_peer_id_t> ids;
  for (auto& [id, p] : s.peers) ids.push_back(id);
  if (ids.empty()) {
    sim::pm_storage::barrier([](uint32_t) {
      s.delete_all = false;
      pm_evt_t all = evt(PM_EVT_PEERS_DELETE_SUCCEEDED, BLE_CONN_HANDLE_INVALID, PM_PEER_ID_INVALID);
      send(all);
    });
    return NRF_SUCCESS;
  }
  for (pm_peer_id_t id : ids) (void)pm_peer_delete(id);
  return NRF_SUCCESS;
}

ret_code_t pm_peer_ranks_get(pm_peer_id_t* p_highest_ranked_peer, uint32_t* p_highest_rank,
                             pm_peer_id_t* p_lowest_ranked_peer, uint32_t* p_lowest_rank) {
  kernel().call(__func__);
  const Peer* hi = nullptr;
  const Peer* lo = nullptr;
  for (auto& [id, p] : s.peers) {
    if (p.rank == 0) continue;
    if (!hi || p.rank > hi->rank) hi = &p;
    if (!lo || p.rank < lo->rank) lo = &p;
  }
  if (!hi) return NRF_ERROR_NOT_FOUND;
  if (p_highest_ranked_peer) *p_highest_ranked_peer = hi->id;
  if (p_highest_rank) *p_highest_rank = hi->rank;
  if (p_lowest_ranked_peer) *p_lowest_ranked_peer = lo->id;
  if (p_lowest_rank) *p_lowest_rank = lo->rank;
  return NRF_SUCCESS;
}

ret_code_t pm_peer_rank_highest(pm_peer_id_t peer_id) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  auto it = s.peers.find(peer_id);
  if (it == s.peers.end()) return NRF_ERROR_INVALID_PARAM;
  if (it->second.rank != 0 && it->second.rank == s.top_rank) return NRF_SUCCESS;
  it->second.rank = ++s.top_rank;
  store(peer_id, PM_PEER_DATA_ID_PEER_RANK);
  kernel().touch();
  return NRF_SUCCESS;
}

}  // extern "C"
