// The deferred logger with its RTT back end, and the debug probe that reads the RTT channel.
//
// An entry keeps its format and arguments; it is formatted when it is written out. Queue
// accounting follows the target's layout: an entry takes 8 bytes of header and 4 bytes per
// argument, a pushed string its length with the terminator rounded up to words plus 4; when a new
// entry does not fit the 1024 bytes, the oldest entries are dropped.
//
// The RTT up channel holds 512 bytes and never blocks: a write that does not fit is skipped
// (after the back end's 3 retries 1 ms apart). The probe reads the channel 1 ms after data
// arrives and emits one trace line per line of text.
#include "nrf_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "nrf_delay.h"
#include "nrf_log_ctrl.h"
#include "nrf_log_default_backends.h"
#include "sim/hooks.h"
#include "sim/kernel.h"
#include "sim/trace.h"
#include "sim/uart_world.h"

using sim::kernel;

namespace {

struct Arg {
  enum Kind { Int, UInt, Long, ULong, LLong, ULLong, Str, Ptr, Dbl } kind;
  long long i = 0;
  unsigned long long u = 0;
  const char* s = nullptr;
  const void* p = nullptr;
  double d = 0;
};

struct Entry {
  uint8_t severity;
  const char* module;
  const char* fmt;
  std::vector<Arg> args;
  std::vector<std::unique_ptr<std::string>> pushed;
  size_t bytes;
};

struct State {
  bool initialised = false;
  bool rtt_backend = false;
  bool panic = false;
  std::deque<Entry> queue;
  size_t used = 0;
  std::vector<std::unique_ptr<std::string>> pending_push;
  size_t pending_push_bytes = 0;
};

State s;

// The RTT up channel and the probe.
struct Rtt {
  std::string buf;          // bytes in the channel, not read yet
  std::string read_all;     // everything the probe read
  std::string partial;      // a line the probe has read without its end
  bool probe_scheduled = false;
  sim::Kernel::EventId probe_ev = 0;
};

Rtt rtt;

void probe_read() {
  rtt.probe_scheduled = false;
  if (sim::keep_history()) rtt.read_all += rtt.buf;
  for (char c : rtt.buf) {
    if (c == '\n') {
      std::string line = rtt.partial;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      sim::emit("rtt", line);
      rtt.partial.clear();
    } else {
      rtt.partial += c;
    }
  }
  rtt.buf.clear();
}

// Writes into the up channel; false when it did not fit (nothing written).
bool rtt_write(const char* p, size_t n) {
  if (rtt.buf.size() + n > SEGGER_RTT_CONFIG_BUFFER_SIZE_UP) return false;
  rtt.buf.append(p, n);
  if (!rtt.probe_scheduled) {
    rtt.probe_scheduled = true;
    rtt.probe_ev = kernel().after(sim::kMs, probe_read);
  }
  return true;
}

// The back end formats into a 64-byte buffer and writes each chunk, retrying a full channel.
void backend_write(const std::string& text) {
  for (size_t off = 0; off < text.size(); off += NRF_LOG_BACKEND_RTT_TEMP_BUFFER_SIZE) {
    size_t n = std::min<size_t>(NRF_LOG_BACKEND_RTT_TEMP_BUFFER_SIZE, text.size() - off);
    for (int attempt = 0;; ++attempt) {
      if (rtt_write(text.data() + off, n)) break;
      if (attempt >= NRF_LOG_BACKEND_RTT_TX_RETRY_CNT) break;  // skipped
      if (kernel().on_cpu()) {
        kernel().delay(NRF_LOG_BACKEND_RTT_TX_RETRY_DELAY_MS * sim::kMs);
      } else {
        break;
      }
    }
  }
}

std::string format_arg(const std::string& conv, const Arg& a) {
  char buf[128];
  switch (a.kind) {
    case Arg::Int: std::snprintf(buf, sizeof buf, conv.c_str(), static_cast<int>(a.i)); break;
    case Arg::UInt: std::snprintf(buf, sizeof buf, conv.c_str(), static_cast<unsigned>(a.u)); break;
    case Arg::Long: std::snprintf(buf, sizeof buf, conv.c_str(), static_cast<long>(a.i)); break;
    case Arg::ULong: std::snprintf(buf, sizeof buf, conv.c_str(), static_cast<unsigned long>(a.u)); break;
    case Arg::LLong: std::snprintf(buf, sizeof buf, conv.c_str(), a.i); break;
    case Arg::ULLong: std::snprintf(buf, sizeof buf, conv.c_str(), a.u); break;
    case Arg::Str: std::snprintf(buf, sizeof buf, conv.c_str(), a.s ? a.s : "(null)"); break;
    case Arg::Ptr: std::snprintf(buf, sizeof buf, conv.c_str(), a.p); break;
    case Arg::Dbl: std::snprintf(buf, sizeof buf, conv.c_str(), a.d); break;
  }
  return buf;
}

// Walks the conversions of a format; calls fn(conv, conversion char, length) for each.
template <typename F>
std::string walk(const char* fmt, F fn) {
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string conv = "%";
    const char* q = p + 1;
    while (*q && std::strchr("-+ #0123456789.*", *q)) conv += *q++;
    int longs = 0;
    while (*q == 'l' || *q == 'h' || *q == 'z') {
      if (*q == 'l') ++longs;
      conv += *q++;
    }
    if (!*q) break;
    conv += *q;
    out += fn(conv, *q, longs);
    p = q;
  }
  return out;
}

const char* severity_name(uint8_t sev) {
  switch (sev) {
    case NRF_LOG_SEVERITY_ERROR: return "error";
    case NRF_LOG_SEVERITY_WARNING: return "warning";
    case NRF_LOG_SEVERITY_INFO: return "info";
    default: return "debug";
  }
}

void write_out(const Entry& e) {
  size_t i = 0;
  std::string text = walk(e.fmt, [&](const std::string& conv, char, int) -> std::string {
    if (i >= e.args.size()) return std::string();
    return format_arg(conv, e.args[i++]);
  });
  std::string line = std::string("<") + severity_name(e.severity) + "> " + e.module + ": " + text + "\r\n";
  if (s.rtt_backend) backend_write(line);
}

void drop_oldest() {
  s.used -= s.queue.front().bytes;
  s.queue.pop_front();
}

sim::HookRegistrar registrar([] { rtt = Rtt{}; }, [] { s = State{}; },
                             [] {
                               // Entries point at the firmware's format strings.
                               s.queue.clear();
                               s.used = 0;
                               s.pending_push.clear();
                               s.pending_push_bytes = 0;
                             });

}  // namespace

namespace sim {
std::string rtt_world_text() { return rtt.read_all; }
}  // namespace sim

extern "C" {

ret_code_t nrf_log_init(nrf_log_timestamp_func_t timestamp_func, uint32_t timestamp_freq) {
  kernel().call(__func__);
  (void)timestamp_func;
  (void)timestamp_freq;
  if (s.initialised) return NRF_ERROR_MODULE_ALREADY_INITIALIZED;
  s.initialised = true;
  kernel().touch();
  return NRF_SUCCESS;
}

void nrf_log_default_backends_init(void) {
  kernel().call(__func__);
  s.rtt_backend = true;
  kernel().touch();
}

void nrf_log_frontend_std(uint8_t severity, const char* module, const char* fmt, ...) {
  kernel().call(__func__);
  if (!s.initialised || severity > NRF_LOG_DEFAULT_LEVEL || severity == NRF_LOG_SEVERITY_NONE) return;
  Entry e{severity, module, fmt, {}, {}, 0};
  va_list ap;
  va_start(ap, fmt);
  walk(fmt, [&](const std::string&, char conv, int longs) -> std::string {
    Arg a{};
    switch (conv) {
      case 'd':
      case 'i':
      case 'c':
        a.kind = longs == 0 ? Arg::Int : (longs == 1 ? Arg::Long : Arg::LLong);
        a.i = longs == 0 ? va_arg(ap, int) : (longs == 1 ? va_arg(ap, long) : va_arg(ap, long long));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        a.kind = longs == 0 ? Arg::UInt : (longs == 1 ? Arg::ULong : Arg::ULLong);
        a.u = longs == 0 ? va_arg(ap, unsigned) : (longs == 1 ? va_arg(ap, unsigned long) : va_arg(ap, unsigned long long));
        break;
      case 's':
        a.kind = Arg::Str;
        a.s = va_arg(ap, const char*);
        break;
      case 'p':
        a.kind = Arg::Ptr;
        a.p = va_arg(ap, const void*);
        break;
      case 'f':
      case 'e':
      case 'g':
        a.kind = Arg::Dbl;
        a.d = va_arg(ap, double);
        break;
      default:
        return std::string();
    }
    e.args.push_back(a);
    return std::string();
  });
  va_end(ap);
  e.pushed = std::move(s.pending_push);
  s.pending_push.clear();
  e.bytes = 8 + 4 * e.args.size() + s.pending_push_bytes;
  s.pending_push_bytes = 0;
  kernel().touch();
  if (s.panic) {
    write_out(e);
    return;
  }
  if (e.bytes > NRF_LOG_BUFSIZE) return;
  while (s.used + e.bytes > NRF_LOG_BUFSIZE && !s.queue.empty()) drop_oldest();
  s.used += e.bytes;
  s.queue.push_back(std::move(e));
}

bool nrf_log_frontend_dequeue(void) {
  kernel().call(__func__);
  if (s.queue.empty()) return false;
  Entry e = std::move(s.queue.front());
  s.used -= e.bytes;
  s.queue.pop_front();
  kernel().touch();
  write_out(e);
  return !s.queue.empty();
}

const char* nrf_log_push(const char* p_str) {
  kernel().call(__func__);
  if (!p_str) return nullptr;
  s.pending_push.push_back(std::make_unique<std::string>(p_str));
  s.pending_push_bytes += ((std::strlen(p_str) + 1 + 3) / 4) * 4 + 4;
  kernel().touch();  // the pushed copy takes room in the log buffer
  return s.pending_push.back()->c_str();
}

void nrf_log_panic(void) {
  kernel().call(__func__);
  s.panic = true;
  while (!s.queue.empty()) {
    Entry e = std::move(s.queue.front());
    s.used -= e.bytes;
    s.queue.pop_front();
    write_out(e);
  }
  kernel().touch();
}

}  // extern "C"
