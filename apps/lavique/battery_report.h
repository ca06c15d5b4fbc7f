// The cleaning appliance's battery report, shared by lavique and lavique-lite: every full buffer
// of battery samples becomes one level, a percentage and four texts notified to the app.
#pragma once

#include "nrfx_saadc.h"

#define BAT_ADC2_100 740  // level of 100 %
#define BAT_ADC2_75 720   // lowest level reported as "over 75"
#define BAT_ADC2_50 700   // lowest level reported as "over 50"
#define BAT_ADC2_0 660    // level of 0 %

// Percentage of the latest report, a whole number from 0 to 100.
extern float bat_persent;

// The battery sampling chain's buffer callback (SAADC interrupt).
void saadc_callback(nrfx_saadc_evt_t const* p_event);

// Sends the report for one level: the level, "Charging..", the percentage and the level word.
void turn_on_batter_level_led(int bat_level);
