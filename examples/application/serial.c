/* USART1, polled, and SysTick as its millisecond clock: the port of the
   update agent (qln_agent.h). Registers as base plus offset, bits as the
   reference manual names them. */
#include "serial.h"

#include "qln_agent.h"
#include "qln_timers.h"

#define QLN_EX_REG(addr) (*(volatile uint32_t *)(addr))

#define RCC_APB2ENR QLN_EX_REG(0x40021018u) /* APB2 peripheral clock enable */
#define RCC_APB2ENR_IOPAEN (1u << 2)
#define RCC_APB2ENR_USART1EN (1u << 14)

#define GPIOA_CRH QLN_EX_REG(0x40010804u) /* port A configuration, pins 8 to 15 */
#define GPIO_CRH_PIN_SHIFT(pin) (4u * ((pin)-8u))
#define GPIO_MODE_AF_PUSH_PULL_50MHZ 0xBu /* CNF 10, MODE 11 */
#define GPIO_MODE_INPUT_FLOATING 0x4u     /* CNF 01, MODE 00 */

#define USART1_SR QLN_EX_REG(0x40013800u)  /* status */
#define USART1_DR QLN_EX_REG(0x40013804u)  /* data */
#define USART1_BRR QLN_EX_REG(0x40013808u) /* baud rate: the clock over the baud rate */
#define USART1_CR1 QLN_EX_REG(0x4001380Cu) /* control 1 */

#define USART_SR_FE (1u << 1)   /* framing error */
#define USART_SR_NE (1u << 2)   /* noise */
#define USART_SR_ORE (1u << 3)  /* overrun: a byte came before DR was read */
#define USART_SR_RXNE (1u << 5) /* a byte waits in DR */
#define USART_SR_TC (1u << 6)   /* the last byte has left */
#define USART_SR_TXE (1u << 7)  /* DR takes the next byte */

#define USART_CR1_RE (1u << 2)
#define USART_CR1_TE (1u << 3)
#define USART_CR1_UE (1u << 13)

#define QLN_EX_CLOCK_HZ 8000000u /* HSI, the clock after reset */

void qlnExSerialStart(uint32_t baud)
{
    RCC_APB2ENR |= RCC_APB2ENR_IOPAEN | RCC_APB2ENR_USART1EN;
    uint32_t crh = GPIOA_CRH;
    crh &= ~(0xFu << GPIO_CRH_PIN_SHIFT(9)) & ~(0xFu << GPIO_CRH_PIN_SHIFT(10));
    crh |= GPIO_MODE_AF_PUSH_PULL_50MHZ << GPIO_CRH_PIN_SHIFT(9);
    crh |= GPIO_MODE_INPUT_FLOATING << GPIO_CRH_PIN_SHIFT(10);
    GPIOA_CRH = crh;
    USART1_BRR = (QLN_EX_CLOCK_HZ + baud / 2u) / baud;
    USART1_CR1 = USART_CR1_UE | USART_CR1_TE | USART_CR1_RE;
}

/* The waits for a byte to leave have no counter and store nothing: every
   pass of a loop is the same as the one before (which lets the simulated
   chip skip them), and a byte takes less than a millisecond to leave at any
   baud rate from 19200 up. */
void qlnAgentPortSend(uint8_t byte)
{
    while ((USART1_SR & USART_SR_TXE) == 0) {
    }
    USART1_DR = byte;
    while ((USART1_SR & USART_SR_TC) == 0) {
    }
}

/* A byte, a fault, or 0 when none has come. */
static int qlnExTake(void)
{
    const uint32_t sr = USART1_SR;
    if ((sr & (USART_SR_ORE | USART_SR_NE | USART_SR_FE)) != 0) {
        (void)USART1_DR; /* clears the flags */
        return QLN_AGENT_RX_FAULT;
    }
    return (sr & USART_SR_RXNE) != 0 ? (int)(0x100u | (USART1_DR & 0xFFu)) : 0;
}

/* Without a timeout the wait reads USART1 alone: the agent waits so only
   for the rest of a frame, whose bytes follow each other, and the simulated
   chip skips the passes. With one, SysTick wraps every millisecond while the
   wait lasts (its COUNTFLAG counts them, no interrupt), and each wrap reloads
   the watchdog. */
int qlnAgentPortReceive(uint32_t timeoutMs)
{
    int got = 0;
    if (timeoutMs == QLN_AGENT_FOREVER) {
        while ((got = qlnExTake()) == 0) {
        }
        return got > 0 ? got & 0xFF : got;
    }
    SYST_RVR = QLN_EX_CLOCK_HZ / 1000u - 1u;
    SYST_CVR = 0;
    SYST_CSR = SYST_CSR_ENABLE | SYST_CSR_CLKSOURCE;
    while ((got = qlnExTake()) == 0) {
        if ((SYST_CSR & SYST_CSR_COUNTFLAG) != 0) {
            qlnWatchdogRefresh();
            if (timeoutMs == 0) {
                got = QLN_AGENT_RX_TIMEOUT;
                break;
            }
            --timeoutMs;
        }
    }
    SYST_CSR = 0;
    return got > 0 ? got & 0xFF : got;
}
