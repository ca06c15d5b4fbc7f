// GPIO of port P0 (pins 0 to 31).
//
// Defined behaviour: an output drives its latch; an input with its buffer connected reads the
// pin's level (the world's drive, else its pull; a pin nothing drives or pulls reads 0);
// nrf_gpio_pin_read of an output reads its own level. Pin numbers above 31 fail the platform's
// assertion.
#pragma once

#include <stdint.h>

typedef enum {
  NRF_GPIO_PIN_NOPULL = 0,
  NRF_GPIO_PIN_PULLDOWN = 1,
  NRF_GPIO_PIN_PULLUP = 3,
} nrf_gpio_pin_pull_t;

typedef enum {
  NRF_GPIO_PIN_NOSENSE = 0,
  NRF_GPIO_PIN_SENSE_HIGH = 2,
  NRF_GPIO_PIN_SENSE_LOW = 3,
} nrf_gpio_pin_sense_t;

#define NRF_GPIO_PIN_MAP(port, pin) (((port) << 5) | ((pin)&0x1F))

#ifdef __cplusplus
extern "C" {
#endif

void nrf_gpio_cfg_output(uint32_t pin_number);
void nrf_gpio_cfg_input(uint32_t pin_number, nrf_gpio_pin_pull_t pull_config);
void nrf_gpio_cfg_default(uint32_t pin_number);
void nrf_gpio_cfg_sense_input(uint32_t pin_number, nrf_gpio_pin_pull_t pull_config, nrf_gpio_pin_sense_t sense_config);
void nrf_gpio_cfg_sense_set(uint32_t pin_number, nrf_gpio_pin_sense_t sense_config);
void nrf_gpio_pin_set(uint32_t pin_number);
void nrf_gpio_pin_clear(uint32_t pin_number);
void nrf_gpio_pin_toggle(uint32_t pin_number);
void nrf_gpio_pin_write(uint32_t pin_number, uint32_t value);
uint32_t nrf_gpio_pin_read(uint32_t pin_number);
uint32_t nrf_gpio_pin_out_read(uint32_t pin_number);

#ifdef __cplusplus
}
#endif
