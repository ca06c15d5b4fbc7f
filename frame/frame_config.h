// The keys of an image's configuration header (image_config.h) that the frame reads. Every key
// is required; a missing one stops the build here rather than taking a silent default.
//
//   DEVICE_NAME                   "text": GAP device name, advertised as the complete local name
//   START_BANNER                  "text": printed on the UART at start-up step 16
//   FRAME_UART_RX_PULLUP          1: the UART's RX pin gets a pull-up once the UART runs
//                                 0: the RX pin stays without pull
//   FRAME_BUTTON_ENABLE_AT_START  1: app_button_enable at start-up step 14
//                                 0: the product enables the button itself (or never)
//   FRAME_HAS_PAIRING_STATE       1: pairing_state follows the link; 0: it is never written
//   FRAME_NUS_RX_MITM             1: the NUS RX characteristic takes writes only over a link
//                                 encrypted with MITM protection (others are refused with
//                                 Insufficient Authentication); 0: RX is open
//   SEC_PARAM_BOND, SEC_PARAM_MITM, SEC_PARAM_LESC, SEC_PARAM_KEYPRESS,
//   SEC_PARAM_IO_CAPABILITIES, SEC_PARAM_OOB, SEC_PARAM_MIN_KEY_SIZE, SEC_PARAM_MAX_KEY_SIZE
//                                 the security profile handed to the peer manager; include
//                                 frame/sec_profile_a.h or frame/sec_profile_b.h for the two
//                                 profiles the products use
#pragma once

#include "image_config.h"

#ifndef DEVICE_NAME
#error "image_config.h: DEVICE_NAME missing"
#endif
#ifndef START_BANNER
#error "image_config.h: START_BANNER missing"
#endif
#ifndef FRAME_UART_RX_PULLUP
#error "image_config.h: FRAME_UART_RX_PULLUP missing"
#endif
#ifndef FRAME_BUTTON_ENABLE_AT_START
#error "image_config.h: FRAME_BUTTON_ENABLE_AT_START missing"
#endif
#ifndef FRAME_HAS_PAIRING_STATE
#error "image_config.h: FRAME_HAS_PAIRING_STATE missing"
#endif
#ifndef FRAME_NUS_RX_MITM
#error "image_config.h: FRAME_NUS_RX_MITM missing"
#endif
#if !defined(SEC_PARAM_BOND) || !defined(SEC_PARAM_MITM) || !defined(SEC_PARAM_LESC) ||      \
    !defined(SEC_PARAM_KEYPRESS) || !defined(SEC_PARAM_IO_CAPABILITIES) ||                     \
    !defined(SEC_PARAM_OOB) || !defined(SEC_PARAM_MIN_KEY_SIZE) || !defined(SEC_PARAM_MAX_KEY_SIZE)
#error "image_config.h: a SEC_PARAM_* key is missing (include frame/sec_profile_a.h or _b.h)"
#endif
