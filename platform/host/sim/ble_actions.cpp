// The scenario actions of the BLE world: the central and the scanner.
#include <cmath>
#include <cstdio>
#include <set>

#include "sim/actions.h"
#include "sim/central.h"
#include "sim/device.h"
#include "sim/trace.h"

namespace sim {

namespace {

void only_keys(const Args& a, const std::set<std::string>& allowed, const char* usage) {
  for (const auto& [k, v] : a.keys) {
    if (!allowed.count(k)) throw ParseError{"unknown option '" + k + "' (usage: " + usage + ")"};
  }
}

double ms_value(const std::string& s) {
  // Plain numbers are milliseconds; a unit may be given.
  bool plain = !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
  return plain ? parse_number(s) : static_cast<double>(parse_duration(s)) / static_cast<double>(kMs);
}

double interval_value(const std::string& s) {
  double ms = ms_value(s);
  double units = ms / 1.25;
  if (ms < 7.5 || ms > 4000 || std::fabs(units - std::round(units)) > 1e-6) {
    throw ParseError{"interval must be 7.5 to 4000 ms, a multiple of 1.25 ms"};
  }
  return ms;
}

double timeout_value(const std::string& s) {
  double ms = ms_value(s);
  if (ms < 100 || ms > 32000 || std::fabs(ms / 10 - std::round(ms / 10)) > 1e-6) {
    throw ParseError{"timeout must be 100 to 32000 ms, a multiple of 10 ms"};
  }
  return ms;
}

uint16_t latency_value(const std::string& s) {
  long v = parse_int(s);
  if (v < 0 || v > 499) throw ParseError{"latency must be 0 to 499"};
  return static_cast<uint16_t>(v);
}

// The Core rule that ties the three together; each alone is checked by its range.
void check_params_rule(double interval_ms, uint16_t latency, double timeout_ms) {
  if (!conn_params_valid(interval_ms, latency, timeout_ms)) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "timeout must exceed (1 + latency) * interval * 2 = %g ms (interval %g ms, latency %u)",
                  (1.0 + latency) * interval_ms * 2, interval_ms, static_cast<unsigned>(latency));
    throw ParseError{buf};
  }
}

void no_args(const Args& a, const char* usage) {
  if (!a.words.empty()) throw ParseError{std::string("usage: ") + usage};
}

std::string hex_bytes(const Args& a, const char* usage) {
  std::string out;
  for (size_t i = 1; i < a.words.size(); ++i) {
    const std::string& w = a.words[i];
    if (w.size() != 2 || w.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      throw ParseError{"hex bytes are two hex digits each ('" + w + "')"};
    }
    out += static_cast<char>(std::stoi(w, nullptr, 16));
  }
  if (out.empty()) throw ParseError{std::string("usage: ") + usage};
  return out;
}

std::string write_bytes(const Args& a, const char* usage) {
  if (a.words.size() == 1 && a.quoted[0]) return a.words[0];
  if (!a.words.empty() && !a.quoted[0] && a.words[0] == "hex") {
    for (size_t i = 1; i < a.words.size(); ++i) {
      if (a.quoted[i]) throw ParseError{"hex bytes are not quoted"};
    }
    return hex_bytes(a, usage);
  }
  if (a.words.size() == 1) throw ParseError{"the text must be quoted (usage: " + std::string(usage) + ")"};
  throw ParseError{std::string("usage: ") + usage};
}

// The longest value a Write Command can carry on any link: the largest ATT MTU less the opcode
// and the handle. A client refuses a longer one instead of sending it.
constexpr size_t kWriteCmdMax = 517 - 3;

std::string hex_text(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", v);
    s += buf;
  }
  return s;
}

}  // namespace

void register_ble_actions(ActionRegistry& r) {
  r.add("connect", [](const Args& a) -> Action {
    const char* usage = "connect [interval=MS] [mtu=N] [latency=N] [timeout=MS] [queue=N]";
    only_keys(a, {"interval", "mtu", "latency", "timeout", "queue"}, usage);
    if (!a.plain.empty()) throw ParseError{std::string("usage: ") + usage};
    ConnectOptions o;
    if (a.keys.count("interval")) o.interval_ms = interval_value(a.keys.at("interval"));
    if (a.keys.count("mtu")) {
      long m = parse_int(a.keys.at("mtu"));
      if (m < 23 || m > 517) throw ParseError{"mtu must be 23 to 517"};
      o.mtu = static_cast<uint16_t>(m);
    }
    if (a.keys.count("latency")) o.latency = latency_value(a.keys.at("latency"));
    if (a.keys.count("timeout")) o.timeout_ms = timeout_value(a.keys.at("timeout"));
    if (a.keys.count("queue")) {
      long q = parse_int(a.keys.at("queue"));
      if (q < 1 || q > 255) throw ParseError{"queue must be 1 to 255"};
      o.queue = static_cast<int>(q);
    }
    check_params_rule(o.interval_ms, o.latency, o.timeout_ms);
    return [o](Device&) { central().connect(o); };
  });
  r.add("notify", [](const Args& a) -> Action {
    if (a.words.size() != 1 || (a.words[0] != "on" && a.words[0] != "off")) throw ParseError{"usage: notify on|off"};
    bool on = a.words[0] == "on";
    return [on](Device&) { central().notify(on); };
  });
  r.add("write", [](const Args& a) -> Action {
    std::string bytes = write_bytes(a, "write \"TEXT\" | write hex BYTE...");
    return [bytes](Device&) { central().write(bytes); };
  }, Text::Taken);
  r.add("write-cmd", [](const Args& a) -> Action {
    std::string bytes = write_bytes(a, "write-cmd \"TEXT\" | write-cmd hex BYTE...");
    if (bytes.size() > kWriteCmdMax) {
      throw ParseError{"a Write Command carries at most " + std::to_string(kWriteCmdMax) + " bytes (this one " +
                       std::to_string(bytes.size()) + ")"};
    }
    return [bytes](Device&) { central().write(bytes, WriteKind::Command); };
  }, Text::Taken);
  r.add("mtu", [](const Args& a) -> Action {
    if (a.words.size() != 1) throw ParseError{"usage: mtu N"};
    long m = parse_int(a.words[0]);
    if (m < 23 || m > 517) throw ParseError{"mtu must be 23 to 517"};
    return [m](Device&) { central().mtu(static_cast<uint16_t>(m)); };
  });
  r.add("phy", [](const Args& a) -> Action {
    no_args(a, "phy");
    return [](Device&) { central().phy(); };
  });
  r.add("params", [](const Args& a) -> Action {
    const char* usage = "params interval=MS [latency=N] [timeout=MS]";
    only_keys(a, {"interval", "latency", "timeout"}, usage);
    if (!a.plain.empty() || !a.keys.count("interval")) throw ParseError{std::string("usage: ") + usage};
    double interval = interval_value(a.keys.at("interval"));
    uint16_t latency = a.keys.count("latency") ? latency_value(a.keys.at("latency")) : 0;
    double timeout = a.keys.count("timeout") ? timeout_value(a.keys.at("timeout")) : 4000;
    check_params_rule(interval, latency, timeout);
    return [interval, latency, timeout](Device&) { central().params(interval, latency, timeout); };
  });
  r.add("refuse-params", [](const Args& a) -> Action {
    no_args(a, "refuse-params");
    return [](Device&) { central().answer_params(ParamsAnswer::Refuse); };
  });
  r.add("accept-params", [](const Args& a) -> Action {
    no_args(a, "accept-params");
    return [](Device&) { central().answer_params(ParamsAnswer::Accept); };
  });
  r.add("ignore-params", [](const Args& a) -> Action {
    no_args(a, "ignore-params");
    return [](Device&) { central().answer_params(ParamsAnswer::Ignore); };
  });
  r.add("privacy", [](const Args& a) -> Action {
    if (a.words.size() != 1 || (a.words[0] != "on" && a.words[0] != "off")) throw ParseError{"usage: privacy on|off"};
    bool on = a.words[0] == "on";
    return [on](Device&) { central().privacy(on); };
  });
  r.add("pair", [](const Args& a) -> Action {
    const char* usage = "pair [io=none|display|display-yesno|keyboard|keyboard-display] [mitm] [bond] [lesc] [passkey=wrong|never]";
    only_keys(a, {"io", "passkey"}, usage);
    PairOptions o;
    if (a.keys.count("io")) {
      const std::string& io = a.keys.at("io");
      if (io == "none") {
        o.io = BLE_GAP_IO_CAPS_NONE;
      } else if (io == "display") {
        o.io = BLE_GAP_IO_CAPS_DISPLAY_ONLY;
      } else if (io == "display-yesno") {
        o.io = BLE_GAP_IO_CAPS_DISPLAY_YESNO;
      } else if (io == "keyboard") {
        o.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
      } else if (io == "keyboard-display") {
        o.io = BLE_GAP_IO_CAPS_KEYBOARD_DISPLAY;
      } else {
        throw ParseError{"unknown io '" + io + "' (usage: " + usage + ")"};
      }
    }
    if (a.keys.count("passkey")) {
      const std::string& p = a.keys.at("passkey");
      if (p == "wrong") {
        o.passkey = PairOptions::Passkey::Wrong;
      } else if (p == "never") {
        o.passkey = PairOptions::Passkey::Never;
      } else {
        throw ParseError{"passkey must be wrong or never"};
      }
    }
    for (const std::string& w : a.plain) {
      if (w == "mitm") {
        o.mitm = true;
      } else if (w == "bond") {
        o.bond = true;
      } else if (w == "lesc") {
        o.lesc = true;
      } else {
        throw ParseError{"unknown word '" + w + "' (usage: " + usage + ")"};
      }
    }
    return [o](Device&) { central().pair(o); };
  });
  r.add("encrypt", [](const Args& a) -> Action {
    no_args(a, "encrypt");
    return [](Device&) { central().encrypt(); };
  });
  r.add("forget", [](const Args& a) -> Action {
    no_args(a, "forget");
    return [](Device&) { central().forget(); };
  });
  r.add("disconnect", [](const Args& a) -> Action {
    no_args(a, "disconnect");
    return [](Device&) { central().disconnect(); };
  });
  r.add("vanish", [](const Args& a) -> Action {
    no_args(a, "vanish");
    return [](Device&) { central().vanish(); };
  });
  r.add("new-central", [](const Args& a) -> Action {
    no_args(a, "new-central");
    return [](Device&) { central().new_identity(); };
  });
  r.add("gatt-timeout", [](const Args& a) -> Action {
    if (a.words.size() != 1 || (a.words[0] != "client" && a.words[0] != "server")) {
      throw ParseError{"usage: gatt-timeout client|server"};
    }
    bool client = a.words[0] == "client";
    return [client](Device&) { central().gatt_timeout(client); };
  });
  r.add("scan", [](const Args& a) -> Action {
    if (a.words.size() > 1 || (a.words.size() == 1 && a.words[0] != "active")) throw ParseError{"usage: scan [active]"};
    bool active = a.words.size() == 1;
    return [active](Device&) {
      world_did(active ? "scan active" : "scan");
      auto rep = scanner().scan(active);
      if (!rep) {
        emit("adv", "seen nothing");
        return;
      }
      std::string line = "seen name=" + quote(rep->name) + " data=" + hex_text(rep->adv_data);
      if (active) line += " scan-rsp=" + hex_text(rep->scan_rsp);
      emit("adv", line);
    };
  });
}

}  // namespace sim
