/* USART1 of the STM32F10x as the update agent's serial line: polled, 8N1. */
#ifndef QLN_EX_SERIAL_H
#define QLN_EX_SERIAL_H

#include <stdint.h>

/* Clocks USART1 and its pins (PA9 TX, PA10 RX) and starts it at baud, on
   the 8 MHz clock the device has after reset; starts SysTick, whose
   millisecond wraps time the waits for a byte. */
void qlnExSerialStart(uint32_t baud);

#endif
