// The wired UART: printf goes out on TX, and the bridge sends each line received on RX to the
// app as one NUS notification (this one direction only).
#include <stdint.h>

#include "app_error.h"
#include "app_uart.h"
#include "app_util.h"
#include "ble_nus.h"
#include "frame/frame.h"
#include "frame/frame_internal.h"
#include "nrf_gpio.h"
#include "nrf_log.h"

#define RX_PIN_NUMBER 8
#define TX_PIN_NUMBER 6
#define RTS_PIN_NUMBER 5  // unused: no flow control
#define CTS_PIN_NUMBER 7  // unused: no flow control

#define UART_TX_BUF_SIZE 256
#define UART_RX_BUF_SIZE 256

// A line is one notification. Only a line collected under an earlier link's larger payload can
// be longer than the current link carries; the stack would cut it, so it goes out in pieces.
static void send_line(uint8_t* p_line, uint16_t line_length) {
  uint16_t offset = 0;
  while (offset < line_length) {
    uint16_t piece = (uint16_t)(line_length - offset);
    if (piece > m_ble_nus_max_data_len) {
      piece = m_ble_nus_max_data_len;
    }
    // A link that the stack closes during the retries (the central vanished) ends them as no
    // link.
    (void)nus_notify_queued(p_line + offset, piece);
    offset = (uint16_t)(offset + piece);
  }
}

// Bytes the UART may still deliver after it reports a receive error that were received before
// the loss: the byte of the reception in progress and the four its FIFO holds meanwhile.
#define UART_RX_HELD_MAX 5

// Collects received bytes into a line and sends the line at its '\n' or '\r', or when it has
// reached the payload the link carries. A line of one byte (a lone terminator, such as the '\n'
// of "\r\n") is not sent.
//
// A receive error (overrun, parity, framing, break) means bytes were lost somewhere after the
// bytes the UART still holds. Every line that may contain the loss is dropped rather than sent
// with bytes missing or wrong: everything up to the first line end more than UART_RX_HELD_MAX
// bytes after the error. The device keeps running; the error is logged.
static void uart_event_handle(app_uart_evt_t* p_event) {
  static uint8_t data_array[BLE_NUS_MAX_DATA_LEN];
  static uint8_t index = 0;
  static bool dropping = false;
  static uint8_t dropped = 0;  // bytes dropped since the error, counted up to the held maximum

  switch (p_event->evt_type) {
    case APP_UART_DATA_READY: {
      UNUSED_VARIABLE(app_uart_get(&data_array[index]));
      index++;
      uint8_t const byte = data_array[index - 1];
      bool const terminator = (byte == '\n') || (byte == '\r');

      if (dropping) {
        index = 0;
        if (dropped <= UART_RX_HELD_MAX) {
          dropped++;
        }
        if (terminator && (dropped > UART_RX_HELD_MAX)) {
          dropping = false;
        }
        break;
      }
      if (terminator || (index >= m_ble_nus_max_data_len) || (index >= sizeof(data_array))) {
        if (index > 1) {
          send_line(data_array, index);
        }
        index = 0;
      }
      break;
    }

    case APP_UART_COMMUNICATION_ERROR:
      NRF_LOG_INFO("UART receive error 0x%x: line dropped", (unsigned)p_event->data.error_communication);
      index = 0;
      dropping = true;
      dropped = 0;
      break;

    case APP_UART_FIFO_ERROR:
      APP_ERROR_HANDLER(p_event->data.error_code);
      break;

    default:
      break;
  }
}

void uart_init(void) {
  uint32_t err_code;
  app_uart_comm_params_t const comm_params = {RX_PIN_NUMBER,
                                              TX_PIN_NUMBER,
                                              RTS_PIN_NUMBER,
                                              CTS_PIN_NUMBER,
                                              APP_UART_FLOW_CONTROL_DISABLED,
                                              false,
                                              NRF_UART_BAUDRATE_115200};

  APP_UART_FIFO_INIT(&comm_params, UART_RX_BUF_SIZE, UART_TX_BUF_SIZE, uart_event_handle,
                     APP_IRQ_PRIORITY_LOWEST, err_code);
  APP_ERROR_CHECK(err_code);

  if (FRAME_UART_RX_PULLUP) {
    // Keeps an unconnected RX line idle high instead of floating.
    nrf_gpio_cfg_input(RX_PIN_NUMBER, NRF_GPIO_PIN_PULLUP);
  }
}
