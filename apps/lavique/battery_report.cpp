// The cleaning appliance's battery report. The sampling chain hands over a buffer of five
// samples every 10 s; the level computed from it, its percentage and its level word go to the
// app as four notifications, from the SAADC interrupt, whether or not a central is there.
#include "apps/lavique/battery_report.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "app_error.h"
#include "devio/battery.h"
#include "frame/frame.h"
#include "nrf_error.h"
#include "nrf_log.h"

float bat_persent = 0.0f;

// A text the app does not get (no link, notifications off, the stack's queue full) is lost; the
// next report comes 10 s later.
static void battery_text_send(char* p_text, uint16_t length) { (void)nus_notify((uint8_t*)p_text, length); }

void turn_on_batter_level_led(int bat_level) {
  char battery_adc[20];
  char battery_charging[] = "Charging..";
  char battery_persent2[20];
  char charge_array1[] = "over 75";
  char charge_array2[] = "over 50";
  char charge_array3[] = "under 50";

  // The level comes out of 16-bit arithmetic, so five digits and a sign always fit. A level
  // below zero (the input at ground) is reported with its sign: as an unsigned number it would
  // need ten digits and no longer fit the array or a default-MTU notification.
  int16_t level = (int16_t)bat_level;
  if (level >= 0) {
    snprintf(battery_adc, sizeof(battery_adc), "Battery_ADC :%u", (unsigned)level);
  } else {
    snprintf(battery_adc, sizeof(battery_adc), "Battery_ADC :%d", (int)level);
  }
  battery_text_send(battery_adc, (uint16_t)strlen(battery_adc));

  battery_text_send(battery_charging, (uint16_t)sizeof(battery_charging));

  snprintf(battery_persent2, sizeof(battery_persent2), "%.0f%c", (double)bat_persent, '%');
  battery_text_send(battery_persent2, (uint16_t)strlen(battery_persent2));

  if (bat_level >= BAT_ADC2_75) {
    battery_text_send(charge_array1, (uint16_t)sizeof(charge_array1));
  } else if (bat_level >= BAT_ADC2_50) {
    battery_text_send(charge_array2, (uint16_t)sizeof(charge_array2));
  } else {
    battery_text_send(charge_array3, (uint16_t)sizeof(charge_array3));
  }
}

void saadc_callback(nrfx_saadc_evt_t const* p_event) {
  if (p_event->type != NRFX_SAADC_EVT_DONE) {
    return;
  }
  nrf_saadc_value_t const* p_samples = p_event->data.done.p_buffer;

  // The converter fills the other buffer for the next 10 s, so these samples stay intact while
  // they are read below.
  ret_code_t err_code = nrfx_saadc_buffer_convert(p_event->data.done.p_buffer, SAMPLES_IN_BUFFER);
  APP_ERROR_CHECK(err_code);

  // Ten passes over the same five samples, each pass carrying the previous pass's value into its
  // sum: the level lands near 1.22 times the mean sample, and the thresholds are set on that
  // scale.
  int16_t bat_level = 0;
  int16_t adc_average = 0;
  for (int pass = 0; pass < 10; pass++) {
    for (int i = 0; i < SAMPLES_IN_BUFFER; i++) {
      NRF_LOG_INFO("%d", (int)p_samples[i]);
      bat_level = (int16_t)(bat_level + p_samples[i]);
    }
    bat_level = (int16_t)(bat_level / SAMPLES_IN_BUFFER);
    adc_average = (int16_t)(adc_average + bat_level);
  }
  int level = adc_average / 10;

  int32_t percent = ((int32_t)(level - BAT_ADC2_0) * 100) / (BAT_ADC2_100 - BAT_ADC2_0);
  bat_persent = (float)percent;
  if (bat_persent > 100.0f) {
    bat_persent = 100.0f;
  } else if (bat_persent < 0.0f) {
    bat_persent = 0.0f;
  }

  m_adc_evt_counter++;
  turn_on_batter_level_led(level);
}
