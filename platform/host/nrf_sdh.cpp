// The SoftDevice handler: enabling, and the dispatch of every stack event from the SoftDevice
// event interrupt (SWI2, priority 6) to the observers, one event at a time.
//
// The firmware's observers are constant records in its sections "sdh_ble_observers" and
// "sdh_soc_observers"; they are found in the image file's section table, at the address the
// image was loaded at.
#include "nrf_sdh.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "sim/hooks.h"
#include "sim/sdh.h"
#include "ble_advertising.h"
#include "ble_nus.h"
#include "nrf_ble_gatt.h"
#include "nrf_ble_qwr.h"
#include "sim/softdevice.h"

using sim::kernel;

namespace {

struct Observer {
  nrf_sdh_ble_evt_handler_t handler;
  void* ctx;
  uint8_t prio;
  uint8_t rank;
};

struct SocObserver {
  nrf_sdh_soc_evt_handler_t handler;
  void* ctx;
  uint8_t prio;
};

std::vector<Observer>& host_ble() {
  static std::vector<Observer> v;
  return v;
}

std::vector<std::pair<nrf_sdh_ble_evt_handler_t, const char*>>& host_names() {
  static std::vector<std::pair<nrf_sdh_ble_evt_handler_t, const char*>> v;
  return v;
}

std::vector<SocObserver>& host_soc() {
  static std::vector<SocObserver> v;
  return v;
}

struct State {
  bool ble_enabled = false;
  std::vector<Observer> ble;
  std::vector<SocObserver> soc;
};

State s;

struct SectionInfo {
  uint64_t addr = 0;
  uint64_t size = 0;
};

struct FileKey {
  std::string path;
  long mtime = 0;
  long size = 0;
  bool operator<(const FileKey& o) const {
    return std::tie(path, mtime, size) < std::tie(o.path, o.mtime, o.size);
  }
};

// Section addresses (relative to the load address) of an image file, read from its section
// header table.
std::map<std::string, SectionInfo> read_sections(const std::string& path) {
  std::map<std::string, SectionInfo> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  ElfW(Ehdr) eh;
  if (std::fread(&eh, sizeof eh, 1, f) == 1 && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_shentsize == sizeof(ElfW(Shdr)) && eh.e_shstrndx < eh.e_shnum) {
    std::vector<ElfW(Shdr)> sh(eh.e_shnum);
    if (std::fseek(f, static_cast<long>(eh.e_shoff), SEEK_SET) == 0 &&
        std::fread(sh.data(), sizeof(ElfW(Shdr)), sh.size(), f) == sh.size()) {
      const ElfW(Shdr)& strs = sh[eh.e_shstrndx];
      std::vector<char> names(strs.sh_size + 1, 0);
      if (std::fseek(f, static_cast<long>(strs.sh_offset), SEEK_SET) == 0 &&
          std::fread(names.data(), 1, strs.sh_size, f) == strs.sh_size) {
        for (const ElfW(Shdr)& h : sh) {
          if (h.sh_name < strs.sh_size) out[names.data() + h.sh_name] = SectionInfo{h.sh_addr, h.sh_size};
        }
      }
    }
  }
  std::fclose(f);
  return out;
}

template <typename Record>
std::vector<Record> firmware_records(const char* section) {
  std::vector<Record> out;
  void* sym = kernel().firmware_symbol("_Z7fw_mainv");
  if (!sym) sym = kernel().firmware_symbol("fw_main");
  Dl_info info;
  if (!sym || !dladdr(sym, &info) || !info.dli_fname) return out;
  static std::map<FileKey, std::map<std::string, SectionInfo>> cache;
  struct stat st;
  FileKey key{info.dli_fname, 0, 0};
  if (stat(info.dli_fname, &st) == 0) {
    key.mtime = static_cast<long>(st.st_mtime);
    key.size = static_cast<long>(st.st_size);
  }
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, read_sections(info.dli_fname)).first;
  auto sec = it->second.find(section);
  if (sec == it->second.end()) return out;
  const Record* first = reinterpret_cast<const Record*>(static_cast<const char*>(info.dli_fbase) + sec->second.addr);
  size_t n = sec->second.size / sizeof(Record);
  out.assign(first, first + n);
  return out;
}

void dispatch_interrupt() {
  for (;;) {
    uint32_t soc;
    if (sim::sd::pop_soc_event(soc)) {
      std::vector<SocObserver> obs = s.soc;
      for (const SocObserver& o : obs) o.handler(soc, o.ctx);
      continue;
    }
    sim::sd::Event e;
    if (!sim::sd::pop_event(e)) break;
    if (!s.ble_enabled) continue;
    std::vector<Observer> obs = s.ble;
    for (const Observer& o : obs) o.handler(e.evt(), o.ctx);
    sim::sd::after_dispatch(e.evt());
  }
}

// The board-support button glue counts links for its button actions; it is never initialised
// in these images, so its observer does nothing.
void bsp_btn_ble_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_ble_evt;
  (void)p_context;
}

sim::sdh::HostBleObserver bsp_btn_ble_observer(BSP_BTN_BLE_OBSERVER_PRIO, 1, bsp_btn_ble_on_ble_evt, "bsp_btn_ble");

sim::HookRegistrar registrar(nullptr, [] { s = State{}; }, [] { s = State{}; });

}  // namespace

namespace sim {
namespace sdh {

void add_host_ble_observer(uint8_t prio, uint8_t rank, nrf_sdh_ble_evt_handler_t handler, const char* name) {
  host_ble().push_back(Observer{handler, nullptr, prio, rank});
  host_names().emplace_back(handler, name);
}

void add_host_soc_observer(nrf_sdh_soc_evt_handler_t handler) {
  host_soc().push_back(SocObserver{handler, nullptr, 0});
}

void collect_observers() {
  std::vector<Observer> all = host_ble();
  for (const nrf_sdh_ble_evt_observer_t& r : firmware_records<nrf_sdh_ble_evt_observer_t>("sdh_ble_observers")) {
    if (r.handler && r.prio < NRF_SDH_BLE_OBSERVER_PRIO_LEVELS) all.push_back(Observer{r.handler, r.p_context, r.prio, r.rank});
  }
  std::stable_sort(all.begin(), all.end(), [](const Observer& a, const Observer& b) {
    return a.prio != b.prio ? a.prio < b.prio : a.rank < b.rank;
  });
  s.ble = all;
  std::vector<SocObserver> soc = host_soc();
  std::vector<SocObserver> fw;
  for (const nrf_sdh_soc_evt_observer_t& r : firmware_records<nrf_sdh_soc_evt_observer_t>("sdh_soc_observers")) {
    if (r.handler) fw.push_back(SocObserver{r.handler, r.p_context, r.prio});
  }
  std::stable_sort(fw.begin(), fw.end(), [](const SocObserver& a, const SocObserver& b) { return a.prio < b.prio; });
  soc.insert(soc.end(), fw.begin(), fw.end());
  s.soc = soc;
}

bool ble_enabled() { return s.ble_enabled; }

std::vector<std::string> observer_table() {
  std::vector<std::string> out;
  for (const Observer& o : s.ble) {
    const char* name = nullptr;
    auto h = o.handler;
    if (h == &nrf_ble_gatt_on_ble_evt) name = "nrf_ble_gatt";
    if (h == &ble_advertising_on_ble_evt) name = "ble_advertising";
    if (h == &ble_nus_on_ble_evt) name = "ble_nus";
    if (h == &nrf_ble_qwr_on_ble_evt) name = "nrf_ble_qwr";
    if (h == &bsp_btn_ble_on_ble_evt) name = "bsp_btn_ble";
    for (const auto& [handler, module] : host_names()) {
      if (h == handler) name = module;
    }
    out.push_back(name ? name : "app" + std::to_string(o.prio));
  }
  return out;
}
void set_ble_enabled() { s.ble_enabled = true; }

}  // namespace sdh
}  // namespace sim

extern "C" {

ret_code_t nrf_sdh_enable_request(void) {
  sim::sd::SdCall c(__func__);
  sim::sd::Stack& st = sim::sd::stack();
  if (st.enabled) return NRF_ERROR_INVALID_STATE;
  st.enabled = true;
  // The SoC observers (flash results) work as soon as the SoftDevice runs.
  sim::sdh::collect_observers();
  kernel().irq_connect(sim::IRQ_SWI2, dispatch_interrupt, sim::kPrioSwi2);
  kernel().irq_enable(sim::IRQ_SWI2);
  sim::sd::cpu_connect_irqs();
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t nrf_sdh_disable_request(void) {
  sim::sd::SdCall c(__func__);
  sim::sd::Stack& st = sim::sd::stack();
  if (!st.enabled) return NRF_ERROR_INVALID_STATE;
  sim::sd::stop_advertising(true);
  st = sim::sd::Stack{};
  s = State{};
  kernel().irq_disable(sim::IRQ_SWI2);
  kernel().touch();
  return NRF_SUCCESS;
}

bool nrf_sdh_is_enabled(void) {
  kernel().call(__func__);
  return sim::sd::stack().enabled;
}

}  // extern "C"
