// What the two cleaning appliance builds, lavique and lavique-lite, share of their start-up:
// the device set-up (battery sampling, the buzzer's PWM, the board's LEDs off) and the start-up
// beep, 200 ms at a period of 1500 us once advertising runs. Each image links
// apps/lavique/start_up.cpp and brings its own do_play_buzzer.
#pragma once

// The image's 200 ms tone at the period set last, with the PWM steps its build needs around it.
void do_play_buzzer(void);
