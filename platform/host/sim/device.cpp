#include "sim/device.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>
#include <cstdlib>

#include "sim/uart_world.h"

namespace sim {

namespace {

std::string exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  return p.substr(0, p.rfind('/'));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    cur += c;
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

std::string Device::image_path(const std::string& image) {
  if (image.find('/') != std::string::npos) return image;
  if (const char* dir = std::getenv("FW_IMAGE_DIR")) return std::string(dir) + "/libfw_" + image + ".so";
  return exe_dir() + "/../lib/libfw_" + image + ".so";
}

Device::Device(const std::string& image, DeviceOptions opt) : path_(image_path(image)), opt_(opt) {
  trace_clear_for_new_device();
  set_keep_history(opt_.keep_history);
  kernel().set_spin_guard(opt_.spin_guard_s);
  kernel().set_debugger_attached(opt_.debugger_attached);
  kernel().set_fast_forward(opt_.fast_forward);
  kernel().power_on(path_, opt_.seed);
}

Device::~Device() { kernel().shutdown(); }

void Device::trace_clear_for_new_device() { Trace::get().clear(); }

void Device::power_on() { powered_ = true; }

vtime_t Device::now() const { return kernel().now(); }

void Device::run_for(vtime_t d) {
  powered_ = true;
  vtime_t now = kernel().now();
  vtime_t end = d < kClockEnd - std::min(now, kClockEnd) ? now + d : std::max(now, kClockEnd);
  if (!opt_.realtime) {
    kernel().run_until(end, nullptr);
    return;
  }
  // Each run is paced from its own start: time the world spends between runs (waiting for the
  // next line of standard input) is not made up for by racing.
  using clock = std::chrono::steady_clock;
  const clock::time_point start = clock::now();
  while (kernel().now() < end) {
    vtime_t step = std::min<vtime_t>(end - kernel().now(), 10 * kMs);
    kernel().run_until(kernel().now() + step, nullptr);
    std::this_thread::sleep_until(start + std::chrono::microseconds((kernel().now() - now) / kUs));
  }
}

bool Device::run_until(const std::function<bool()>& pred, vtime_t limit) {
  powered_ = true;
  if (pred()) return true;
  kernel().run_until(kernel().now() + limit, pred);
  return pred();
}

void Device::input(int pin, Drive d) {
  world_did("input " + std::to_string(pin) + (d == Drive::Low ? " 0" : d == Drive::High ? " 1" : " open"));
  gpio().external(pin, d);
}

void Device::push() {
  world_did("push");
  gpio().external(kButtonPin, Drive::Low);
}

void Device::release() {
  world_did("release");
  gpio().external(kButtonPin, Drive::High);
}

void Device::press(vtime_t hold) {
  push();
  run_for(hold);
  release();
}

void Device::uart_rx(const std::string& bytes) {
  world_did("uart " + quote(bytes));
  uart_world_send(bytes);
}

int Device::pin(int p) const { return gpio().level(p); }

std::vector<PinChange> Device::pin_history(int p) const {
  std::vector<PinChange> out;
  for (const auto& c : gpio().history()) {
    if (c.pin == p) out.push_back(c);
  }
  return out;
}

std::string Device::uart_text() const { return uart_world_text(); }
std::vector<std::string> Device::uart_lines() const { return split_lines(uart_world_text()); }
std::string Device::rtt_text() const { return rtt_world_text(); }
std::vector<std::string> Device::rtt_lines() const { return Trace::get().payloads("rtt"); }
const std::vector<TraceLine>& Device::trace() const { return Trace::get().lines(); }
std::vector<std::string> Device::trace_payloads(const std::string& channel) const { return Trace::get().payloads(channel); }
CpuState Device::cpu_state() const { return kernel().cpu_state(); }
const HaltInfo& Device::halt_info() const { return kernel().halt_info(); }
unsigned Device::boots() const { return kernel().boots(); }

}  // namespace sim
