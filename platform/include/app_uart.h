// The UART library with FIFOs, on UARTE0 with EasyDMA, one byte per transfer each way.
//
// Defined behaviour:
//  - app_uart_put appends to the transmit FIFO and starts a transfer if none runs; each finished
//    transfer (UARTE0 interrupt, the library's priority) starts the next byte. A full FIFO
//    returns NRF_ERROR_NO_MEM and the byte is lost.
//  - Each received byte goes into the receive FIFO and raises APP_UART_DATA_READY in the UARTE0
//    interrupt; reception of the next byte is started after the handler returns. The UARTE holds
//    at most 4 further bytes meanwhile; a fifth is lost and reported as
//    APP_UART_COMMUNICATION_ERROR with the overrun bit (bit 0) in error_communication.
//  - A received byte that finds the receive FIFO full raises APP_UART_FIFO_ERROR with
//    NRF_ERROR_NO_MEM in error_code.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "sdk_errors.h"

#define NRF_UART_BAUDRATE_115200 0x01D7E000UL
#define UART_PIN_DISCONNECTED 0xFFFFFFFF

typedef enum {
  APP_UART_FLOW_CONTROL_DISABLED,
  APP_UART_FLOW_CONTROL_ENABLED,
} app_uart_flow_control_t;

typedef enum {
  APP_UART_DATA_READY,
  APP_UART_FIFO_ERROR,
  APP_UART_COMMUNICATION_ERROR,
  APP_UART_TX_EMPTY,
  APP_UART_DATA,
} app_uart_evt_type_t;

typedef struct {
  uint32_t rx_pin_no;
  uint32_t tx_pin_no;
  uint32_t rts_pin_no;
  uint32_t cts_pin_no;
  app_uart_flow_control_t flow_control;
  bool use_parity;
  uint32_t baud_rate;
} app_uart_comm_params_t;

typedef struct {
  uint8_t* rx_buf;
  uint32_t rx_buf_size;
  uint8_t* tx_buf;
  uint32_t tx_buf_size;
} app_uart_buffers_t;

typedef struct {
  app_uart_evt_type_t evt_type;
  union {
    uint32_t error_communication;
    uint32_t error_code;
    uint8_t value;
  } data;
} app_uart_evt_t;

typedef void (*app_uart_event_handler_t)(app_uart_evt_t* p_app_uart_event);

typedef enum {
  APP_IRQ_PRIORITY_HIGHEST = 0,
  APP_IRQ_PRIORITY_HIGH = 2,
  APP_IRQ_PRIORITY_MID = 5,
  APP_IRQ_PRIORITY_LOW_MID = 5,
  APP_IRQ_PRIORITY_LOW = 6,
  APP_IRQ_PRIORITY_LOWEST = 7,
  APP_IRQ_PRIORITY_THREAD = 15,
} app_irq_priority_t;

#ifdef __cplusplus
extern "C" {
#endif

// Buffer sizes must be powers of two.
uint32_t app_uart_init(const app_uart_comm_params_t* p_comm_params, app_uart_buffers_t* p_buffers,
                       app_uart_event_handler_t error_handler, app_irq_priority_t irq_priority);
uint32_t app_uart_get(uint8_t* p_byte);
uint32_t app_uart_put(uint8_t byte);
uint32_t app_uart_flush(void);
uint32_t app_uart_close(void);

#ifdef __cplusplus
}
#endif

#define APP_UART_FIFO_INIT(P_COMM_PARAMS, RX_BUF_SIZE, TX_BUF_SIZE, EVT_HANDLER, IRQ_PRIO, ERR_CODE) \
  do {                                                                                         \
    app_uart_buffers_t buffers;                                                                \
    static uint8_t rx_buf[RX_BUF_SIZE];                                                        \
    static uint8_t tx_buf[TX_BUF_SIZE];                                                        \
    buffers.rx_buf = rx_buf;                                                                   \
    buffers.rx_buf_size = sizeof(rx_buf);                                                      \
    buffers.tx_buf = tx_buf;                                                                   \
    buffers.tx_buf_size = sizeof(tx_buf);                                                      \
    ERR_CODE = app_uart_init(P_COMM_PARAMS, &buffers, EVT_HANDLER, IRQ_PRIO);                  \
  } while (0)
