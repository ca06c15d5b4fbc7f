// The battery sampling chain: SAADC sampled by TIMER2 through PPI, no CPU time per sample.
#include "devio/battery.h"

#include "app_error.h"
#include "devio/devio_config.h"
#include "nrf_drv_ppi.h"
#include "nrf_drv_timer.h"

#ifndef ADC_TIME
#error "image_config.h: ADC_TIME missing"
#endif
#ifndef SAADC_BATTERY_INPUT
#error "image_config.h: SAADC_BATTERY_INPUT missing"
#endif

nrf_saadc_value_t m_buffer_pool[2][SAMPLES_IN_BUFFER];
uint32_t m_adc_evt_counter;

static const nrf_drv_timer_t m_timer = NRF_DRV_TIMER_INSTANCE(2);
static nrf_ppi_channel_t m_ppi_channel;

// The driver wants a handler; the compare interrupt stays off, so it is never called.
static void timer_handler(nrf_timer_event_t event_type, void* p_context) {
  (void)event_type;
  (void)p_context;
}

void saadc_init(void) {
  ret_code_t err_code;
  nrf_saadc_channel_config_t channel_config = NRF_DRV_SAADC_DEFAULT_CHANNEL_CONFIG_SE(SAADC_BATTERY_INPUT);

  err_code = nrf_drv_saadc_init(NULL, saadc_callback);
  APP_ERROR_CHECK(err_code);

  err_code = nrfx_saadc_channel_init(0, &channel_config);
  APP_ERROR_CHECK(err_code);

  err_code = nrfx_saadc_buffer_convert(m_buffer_pool[0], SAMPLES_IN_BUFFER);
  APP_ERROR_CHECK(err_code);

  err_code = nrfx_saadc_buffer_convert(m_buffer_pool[1], SAMPLES_IN_BUFFER);
  APP_ERROR_CHECK(err_code);
}

void saadc_sampling_event_init(void) {
  ret_code_t err_code;

  nrf_drv_timer_config_t timer_cfg = NRF_DRV_TIMER_DEFAULT_CONFIG;
  timer_cfg.bit_width = NRF_TIMER_BIT_WIDTH_32;
  err_code = nrfx_timer_init(&m_timer, &timer_cfg, timer_handler);
  APP_ERROR_CHECK(err_code);

  uint32_t ticks = nrfx_timer_ms_to_ticks(&m_timer, ADC_TIME);
  nrfx_timer_extended_compare(&m_timer, NRF_TIMER_CC_CHANNEL0, ticks, NRF_TIMER_SHORT_COMPARE0_CLEAR_MASK, false);
  nrfx_timer_enable(&m_timer);

  uint32_t timer_compare_event_addr = nrfx_timer_compare_event_address_get(&m_timer, NRF_TIMER_CC_CHANNEL0);
  uint32_t saadc_sample_task_addr = nrfx_saadc_sample_task_get();

  err_code = nrfx_ppi_channel_alloc(&m_ppi_channel);
  APP_ERROR_CHECK(err_code);

  err_code = nrfx_ppi_channel_assign(m_ppi_channel, timer_compare_event_addr, saadc_sample_task_addr);
  APP_ERROR_CHECK(err_code);
}

void saadc_sampling_event_enable(void) {
  ret_code_t err_code = nrfx_ppi_channel_enable(m_ppi_channel);
  APP_ERROR_CHECK(err_code);
}

void adc_configure(void) {
  saadc_init();
  saadc_sampling_event_init();
  saadc_sampling_event_enable();
}
