#include "pm_storage.h"

#include <deque>
#include <map>

#include "nrf_error.h"
#include "nrf_soc_flash.h"
#include "sim/flash.h"
#include "sim/hooks.h"
#include "sim/sdh.h"
#include "sim/softdevice.h"

namespace sim {
namespace pm_storage {

namespace {

constexpr uint32_t kTag = 0xDEADC0DEu;
constexpr uint32_t kTypeData = 0xF11E01FFu;
constexpr uint32_t kTypeSwap = 0xFFFFFFFFu;
constexpr uint32_t kHeaderWords = 2;
constexpr uint32_t kRecordHeader = 3;
constexpr vtime_t kWordTime = 41 * kUs;
constexpr vtime_t kEraseTime = 85 * kMs;

uint32_t page_addr(uint32_t p) { return kFirstPage + p * kPageWords * 4; }

struct Rec {
  uint32_t addr;   // of its header
  uint32_t words;  // header included
  bool valid;
  Record r;
};

struct Page {
  bool tagged = false;
  bool data = false;
  uint32_t used = kHeaderWords;  // words from the page start, header included
  std::vector<Rec> recs;
};

struct Layout {
  Page pages[kPages];
};

Layout scan() {
  Layout l;
  for (uint32_t p = 0; p < kPages; ++p) {
    Page& pg = l.pages[p];
    uint32_t base = page_addr(p);
    pg.tagged = flash().read_word(base) == kTag;
    pg.data = pg.tagged && flash().read_word(base + 4) == kTypeData;
    if (!pg.data) continue;
    uint32_t off = kHeaderWords;
    while (off + kRecordHeader <= kPageWords) {
      uint32_t w0 = flash().read_word(base + off * 4);
      if (w0 == 0xFFFFFFFFu) break;
      uint32_t w1 = flash().read_word(base + off * 4 + 4);
      uint32_t w2 = flash().read_word(base + off * 4 + 8);
      uint32_t len = w0 & 0xFFFF;
      if (off + kRecordHeader + len > kPageWords) break;
      Rec rec;
      rec.addr = base + off * 4;
      rec.words = kRecordHeader + len;
      rec.valid = (w1 & 0xFFFF) == 0xFFFF;
      rec.r.key = static_cast<uint16_t>(w0 >> 16);
      rec.r.file = static_cast<uint16_t>(w1 >> 16);
      rec.r.id = w2;
      std::vector<uint8_t> raw(len * 4);
      flash().read(rec.addr + kRecordHeader * 4, raw.data(), raw.size());
      size_t n = raw.size() >= 2 ? static_cast<size_t>(raw[0] | (raw[1] << 8)) : 0;
      if (n + 2 <= raw.size()) rec.r.data.assign(raw.begin() + 2, raw.begin() + 2 + static_cast<long>(n));
      pg.recs.push_back(rec);
      off += rec.words;
    }
    pg.used = off;
  }
  return l;
}

std::vector<uint32_t> encode(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b;
  b.push_back(static_cast<uint8_t>(data.size()));
  b.push_back(static_cast<uint8_t>(data.size() >> 8));
  b.insert(b.end(), data.begin(), data.end());
  while (b.size() % 4) b.push_back(0xFF);
  std::vector<uint32_t> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = static_cast<uint32_t>(b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) |
                                 (static_cast<uint32_t>(b[4 * i + 3]) << 24));
  }
  return w;
}

// A flash change, made when the operation completes.
struct Change {
  bool erase = false;
  uint32_t addr = 0;  // page number for an erase
  std::vector<uint32_t> words;
};

struct Op {
  enum Kind { Update, DeleteFile, Gc, Barrier, Format } kind;
  uint16_t file = 0;
  uint16_t key = 0;
  std::vector<uint8_t> data;
  Done done;
};

struct State {
  std::deque<Op> queue;
  bool running = false;
  Kernel::EventId ev = 0;
  uint32_t next_id = 1;
  // Completions waiting for the SoftDevice event interrupt.
  std::deque<std::pair<Done, uint32_t>> completed;
};

State s;

void start_next();

void finish(const Done& done, uint32_t result) {
  s.completed.emplace_back(done, result);
  sd::raise_soc(result == NRF_SUCCESS ? NRF_EVT_FLASH_OPERATION_SUCCESS : NRF_EVT_FLASH_OPERATION_ERROR);
}

void run(Op op, std::vector<Change> changes, uint32_t result) {
  vtime_t t = 0;
  for (const Change& c : changes) t += c.erase ? kEraseTime : kWordTime * c.words.size();
  if (t == 0) t = kUs;
  s.running = true;
  sd::stack().flash_busy = true;
  Done done = op.done;
  s.ev = sd::owned_after(t, [changes = std::move(changes), done, result] {
    for (const Change& c : changes) {
      if (c.erase) {
        flash().erase_page(c.addr);
      } else {
        flash().write_words(c.addr, c.words.data(), c.words.size());
      }
    }
    s.running = false;
    s.ev = 0;
    sd::stack().flash_busy = false;
    kernel().touch();
    finish(done, result);
    start_next();
  });
}

void invalidate(std::vector<Change>& ch, const Rec& r) {
  // The validity half-word goes to zero; the file id stays readable.
  ch.push_back(Change{false, r.addr + 4, {static_cast<uint32_t>(r.r.file) << 16}});
}

void start_next() {
  if (s.running || s.queue.empty()) return;
  Op op = std::move(s.queue.front());
  s.queue.pop_front();
  Layout l = scan();
  std::vector<Change> ch;
  switch (op.kind) {
    case Op::Format: {
      bool have_swap = false;
      int last_untagged = -1;
      for (uint32_t p = 0; p < kPages; ++p) {
        have_swap |= l.pages[p].tagged && !l.pages[p].data;
        if (!l.pages[p].tagged) last_untagged = static_cast<int>(p);
      }
      for (uint32_t p = 0; p < kPages; ++p) {
        if (l.pages[p].tagged) continue;
        bool erased = true;
        for (uint32_t w = 0; w < kPageWords && erased; ++w) erased = flash().read_word(page_addr(p) + 4 * w) == 0xFFFFFFFFu;
        if (!erased) ch.push_back(Change{true, page_addr(p) / Flash::kPageSize, {}});
        // A fresh storage keeps its last page as the swap page.
        bool make_swap = !have_swap && static_cast<int>(p) == last_untagged;
        ch.push_back(Change{false, page_addr(p), {kTag, make_swap ? kTypeSwap : kTypeData}});
      }
      break;
    }
    case Op::Update: {
      std::vector<uint32_t> body = encode(op.data);
      uint32_t need = kRecordHeader + static_cast<uint32_t>(body.size());
      int target = -1;
      for (uint32_t p = 0; p < kPages && target < 0; ++p) {
        if (l.pages[p].data && l.pages[p].used + need <= kPageWords) target = static_cast<int>(p);
      }
      if (target < 0) {
        run(std::move(op), {}, NRF_ERROR_NO_MEM);
        return;
      }
      uint32_t addr = page_addr(static_cast<uint32_t>(target)) + l.pages[target].used * 4;
      std::vector<uint32_t> w{(static_cast<uint32_t>(op.key) << 16) | static_cast<uint32_t>(body.size()),
                              (static_cast<uint32_t>(op.file) << 16) | 0xFFFF, s.next_id++};
      w.insert(w.end(), body.begin(), body.end());
      ch.push_back(Change{false, addr, w});
      for (const Page& pg : l.pages) {
        for (const Rec& r : pg.recs) {
          if (r.valid && r.r.file == op.file && r.r.key == op.key) invalidate(ch, r);
        }
      }
      break;
    }
    case Op::DeleteFile:
      for (const Page& pg : l.pages) {
        for (const Rec& r : pg.recs) {
          if (r.valid && r.r.file == op.file) invalidate(ch, r);
        }
      }
      break;
    case Op::Gc: {
      int swap = -1;
      for (uint32_t p = 0; p < kPages; ++p) {
        if (l.pages[p].tagged && !l.pages[p].data) swap = static_cast<int>(p);
      }
      for (uint32_t p = 0; p < kPages && swap >= 0; ++p) {
        const Page& pg = l.pages[p];
        if (!pg.data) continue;
        bool dirty = false;
        for (const Rec& r : pg.recs) dirty |= !r.valid;
        if (!dirty) continue;
        // Valid records move to the swap page, which becomes a data page; the old page is
        // erased and becomes the swap page.
        uint32_t off = kHeaderWords;
        uint32_t dst = page_addr(static_cast<uint32_t>(swap));
        for (const Rec& r : pg.recs) {
          if (!r.valid) continue;
          std::vector<uint32_t> w(r.words);
          for (uint32_t i = 0; i < r.words; ++i) w[i] = flash().read_word(r.addr + 4 * i);
          ch.push_back(Change{false, dst + off * 4, w});
          off += r.words;
        }
        ch.push_back(Change{false, dst + 4, {kTypeData}});
        ch.push_back(Change{true, page_addr(p) / Flash::kPageSize, {}});
        ch.push_back(Change{false, page_addr(p), {kTag}});
        swap = static_cast<int>(p);
      }
      break;
    }
    case Op::Barrier:
      break;
  }
  run(std::move(op), std::move(ch), NRF_SUCCESS);
}

void enqueue(Op op) {
  s.queue.push_back(std::move(op));
  start_next();
}

void on_soc_evt(uint32_t evt_id, void* p_context) {
  (void)p_context;
  if (evt_id != NRF_EVT_FLASH_OPERATION_SUCCESS && evt_id != NRF_EVT_FLASH_OPERATION_ERROR) return;
  if (s.completed.empty()) return;
  auto c = std::move(s.completed.front());
  s.completed.pop_front();
  if (c.first) c.first(c.second);
}

sdh::HostSocObserver soc_observer(on_soc_evt);
HookRegistrar registrar(nullptr, [] { s = State{}; }, [] { s = State{}; });

}  // namespace

void init() {
  Layout l = scan();
  bool need_format = false;
  uint32_t max_id = 0;
  for (const Page& pg : l.pages) {
    need_format |= !pg.tagged;
    for (const Rec& r : pg.recs) max_id = std::max(max_id, r.r.id);
  }
  s.next_id = max_id + 1;
  if (need_format) enqueue(Op{Op::Format, 0, 0, {}, nullptr});
}

std::vector<Record> records() {
  std::vector<Record> out;
  Layout l = scan();
  for (const Page& pg : l.pages) {
    for (const Rec& r : pg.recs) {
      if (r.valid) out.push_back(r.r);
    }
  }
  return out;
}

std::vector<Record> read_flash() { return records(); }

void update(uint16_t file, uint16_t key, const std::vector<uint8_t>& data, Done done) {
  enqueue(Op{Op::Update, file, key, data, std::move(done)});
}

void delete_file(uint16_t file, Done done) { enqueue(Op{Op::DeleteFile, file, 0, {}, std::move(done)}); }
void gc(Done done) { enqueue(Op{Op::Gc, 0, 0, {}, std::move(done)}); }
void barrier(Done done) { enqueue(Op{Op::Barrier, 0, 0, {}, std::move(done)}); }

uint32_t dirty_words() {
  uint32_t n = 0;
  Layout l = scan();
  for (const Page& pg : l.pages) {
    for (const Rec& r : pg.recs) {
      if (!r.valid) n += r.words;
    }
  }
  return n;
}

uint32_t free_words() {
  uint32_t n = 0;
  Layout l = scan();
  for (const Page& pg : l.pages) {
    if (pg.data) n += kPageWords - pg.used;
  }
  return n;
}

bool busy() { return s.running || !s.queue.empty(); }

}  // namespace pm_storage
}  // namespace sim
