// The test's side of the test images' mailbox (image/mailbox_fw.h): runs one command of the
// image in thread mode and returns its result, and reads the image's globals.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "sim/device.h"
#include "sim/kernel.h"

class Mailbox {
 public:
  explicit Mailbox(sim::Device& dev) : dev_(dev) {}

  // Posts the command and lets time pass until the image has run it; fails the test if it
  // takes longer than `limit`. No-op kernel events have the world look at the mailbox soon
  // after the command ends, whatever the image is waiting for: 20 us after the post, then
  // further apart up to 500 us, so that a long command costs few looks.
  uint32_t call(uint32_t cmd, std::initializer_list<uint32_t> args = {}, sim::vtime_t limit = sim::kSec) {
    post(cmd, args);
    interval_ = 20 * sim::kUs;
    tick();
    dev_.run_until([this] { return finished() || dev_.halted(); }, limit);
    sim::kernel().cancel(tick_);
    EXPECT_TRUE(finished()) << "command " << cmd << " did not finish";
    return finished() ? *var<volatile uint32_t>("t_result") : ~0u;
  }

  // Posts the command and returns at once; the image runs it when time passes.
  void post(uint32_t cmd, std::initializer_list<uint32_t> args = {}) {
    if (!dev_.powered()) dev_.run_for(1 * sim::kMs);  // past the first boot's reset
    volatile uint32_t* a = var<volatile uint32_t>("t_arg");
    size_t i = 0;
    for (uint32_t v : args) a[i++] = v;
    before_ = *var<volatile uint32_t>("t_done");
    *var<volatile uint32_t>("t_cmd") = cmd;
  }

  bool finished() const {
    volatile uint32_t* done = var<volatile uint32_t>("t_done");
    return done != nullptr && *done != before_;
  }

  // A global of the running image (extern "C"), or nullptr when it is not running.
  template <class T>
  T* var(const char* name) const {
    return static_cast<T*>(sim::kernel().firmware_symbol(name));
  }
  template <class T>
  T get(const char* name) const {
    T* p = var<T>(name);
    EXPECT_NE(p, nullptr) << name;
    return p ? *p : T{};
  }

 private:
  void tick() {
    tick_ = sim::kernel().after(interval_, [this] { tick(); });
    interval_ = std::min<sim::vtime_t>(interval_ * 5 / 4, 500 * sim::kUs);
  }
  sim::Device& dev_;
  uint32_t before_ = 0;
  sim::Kernel::EventId tick_ = 0;
  sim::vtime_t interval_ = 0;
};
