#include "nrf_gpio.h"

#include "fw_hooks.h"
#include "sim/gpio.h"
#include "sim/kernel.h"

using sim::gpio;
using sim::kernel;

namespace {

int checked(uint32_t pin) {
  if (pin >= 32) sim::fw_assert(__LINE__, __FILE__);
  return static_cast<int>(pin & 31);
}

sim::Pull to_pull(nrf_gpio_pin_pull_t p) {
  switch (p) {
    case NRF_GPIO_PIN_PULLUP: return sim::Pull::Up;
    case NRF_GPIO_PIN_PULLDOWN: return sim::Pull::Down;
    default: return sim::Pull::None;
  }
}

sim::Sense to_sense(nrf_gpio_pin_sense_t s) {
  switch (s) {
    case NRF_GPIO_PIN_SENSE_HIGH: return sim::Sense::High;
    case NRF_GPIO_PIN_SENSE_LOW: return sim::Sense::Low;
    default: return sim::Sense::None;
  }
}

}  // namespace

extern "C" {

void nrf_gpio_cfg_output(uint32_t pin_number) {
  kernel().call(__func__, sim::kRegisterCost);
  gpio().cfg_output(checked(pin_number));
}

void nrf_gpio_cfg_input(uint32_t pin_number, nrf_gpio_pin_pull_t pull_config) {
  kernel().call(__func__, sim::kRegisterCost);
  gpio().cfg_input(checked(pin_number), to_pull(pull_config));
}

void nrf_gpio_cfg_default(uint32_t pin_number) {
  kernel().call(__func__, sim::kRegisterCost);
  gpio().cfg_default(checked(pin_number));
}

void nrf_gpio_cfg_sense_input(uint32_t pin_number, nrf_gpio_pin_pull_t pull_config, nrf_gpio_pin_sense_t sense_config) {
  kernel().call(__func__, sim::kRegisterCost);
  int pin = checked(pin_number);
  gpio().cfg_input(pin, to_pull(pull_config));
  gpio().set_sense(pin, to_sense(sense_config));
}

void nrf_gpio_cfg_sense_set(uint32_t pin_number, nrf_gpio_pin_sense_t sense_config) {
  kernel().call(__func__, sim::kRegisterCost);
  gpio().set_sense(checked(pin_number), to_sense(sense_config));
}

void nrf_gpio_pin_set(uint32_t pin_number) {
  kernel().call(__func__, sim::kRegisterCost);
  gpio().write(checked(pin_number), 1);
}

void nrf_gpio_pin_clear(uint32_t pin_number) {
  kernel().call(__func__, sim::kRegisterCost);
  gpio().write(checked(pin_number), 0);
}

void nrf_gpio_pin_toggle(uint32_t pin_number) {
  kernel().call(__func__, sim::kRegisterCost);
  gpio().toggle(checked(pin_number));
}

void nrf_gpio_pin_write(uint32_t pin_number, uint32_t value) {
  kernel().call(__func__, sim::kRegisterCost);
  gpio().write(checked(pin_number), value ? 1 : 0);
}

uint32_t nrf_gpio_pin_read(uint32_t pin_number) {
  kernel().call(__func__, sim::kRegisterCost);
  return static_cast<uint32_t>(gpio().read(checked(pin_number)));
}

uint32_t nrf_gpio_pin_out_read(uint32_t pin_number) {
  kernel().call(__func__, sim::kRegisterCost);
  return static_cast<uint32_t>(gpio().out(checked(pin_number)));
}

}  // extern "C"
