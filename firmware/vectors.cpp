// The vector table and nothing else. Every handler but reset is a weak alias
// of Default_Handler, an endless loop: no exception is expected, none is
// recovered from.
#include "qln_startup.h"

using qln_Handler = void (*)();

// The member order is the layout the Cortex-M3 reads: the stack pointer in word 0, exception
// number n in word n, device interrupt n in word 16 + n. So exception[0] is reset, exception[14]
// is SysTick in word 15 at offset 0x3C, and irq[55] is word 71 at offset 0x11C. Nothing may be
// inserted before or between the arrays.
struct t_qln_Vectors {
    char *initial_sp;
    qln_Handler exception[15]; // reset to SysTick
    qln_Handler irq[56];       // device interrupts 0 to 55
};

// 1 + 15 + 56 words of 4 bytes, 288 in all. This catches a changed array length or pointer size,
// but not a missing initialiser in the table, which would move later handlers down and leave a
// null at the end.
static_assert(sizeof(t_qln_Vectors) == 72 * 4);

// Must be defined in this file, since an alias can only name a function of its own translation
// unit. The C linkage declared in qln_startup.h keeps the symbol unmangled, as the alias string
// needs. The loop does not refresh the watchdog, so one that is already running resets the device
// from here.
void Default_Handler()
{
    for (;;) {
    }
}

// Weak lets a normal definition of the same name elsewhere in the link take the slot without a
// change here. The name must match exactly and have C linkage, otherwise the slot silently keeps
// the endless loop.
#define QLN_ALIAS __attribute__((weak, alias("Default_Handler"), noreturn, nothrow))

extern "C" {
void NMI_Handler() QLN_ALIAS;
void HardFault_Handler() QLN_ALIAS;
void MemManage_Handler() QLN_ALIAS;
void BusFault_Handler() QLN_ALIAS;
void UsageFault_Handler() QLN_ALIAS;
void SVC_Handler() QLN_ALIAS;
void DebugMon_Handler() QLN_ALIAS;
void PendSV_Handler() QLN_ALIAS;
void SysTick_Handler() QLN_ALIAS;

void WWDG_IRQHandler() QLN_ALIAS;
void PVD_IRQHandler() QLN_ALIAS;
void TAMPER_IRQHandler() QLN_ALIAS;
void RTC_IRQHandler() QLN_ALIAS;
void FLASH_IRQHandler() QLN_ALIAS;
void RCC_IRQHandler() QLN_ALIAS;
void EXTI0_IRQHandler() QLN_ALIAS;
void EXTI1_IRQHandler() QLN_ALIAS;
void EXTI2_IRQHandler() QLN_ALIAS;
void EXTI3_IRQHandler() QLN_ALIAS;
void EXTI4_IRQHandler() QLN_ALIAS;
void DMA1_Channel1_IRQHandler() QLN_ALIAS;
void DMA1_Channel2_IRQHandler() QLN_ALIAS;
void DMA1_Channel3_IRQHandler() QLN_ALIAS;
void DMA1_Channel4_IRQHandler() QLN_ALIAS;
void DMA1_Channel5_IRQHandler() QLN_ALIAS;
void DMA1_Channel6_IRQHandler() QLN_ALIAS;
void DMA1_Channel7_IRQHandler() QLN_ALIAS;
void ADC1_IRQHandler() QLN_ALIAS;
void EXTI9_5_IRQHandler() QLN_ALIAS;
// This vector and the next two are each shared by TIM1 and a second timer; a replacement must
// handle both sources.
void TIM1_BRK_TIM15_IRQHandler() QLN_ALIAS;
void TIM1_UP_TIM16_IRQHandler() QLN_ALIAS;
void TIM1_TRG_COM_TIM17_IRQHandler() QLN_ALIAS;
void TIM1_CC_IRQHandler() QLN_ALIAS;
void TIM2_IRQHandler() QLN_ALIAS;
void TIM3_IRQHandler() QLN_ALIAS;
void I2C1_EV_IRQHandler() QLN_ALIAS;
void I2C1_ER_IRQHandler() QLN_ALIAS;
void SPI1_IRQHandler() QLN_ALIAS;
void USART1_IRQHandler() QLN_ALIAS;
void USART2_IRQHandler() QLN_ALIAS;
void EXTI15_10_IRQHandler() QLN_ALIAS;
void RTCAlarm_IRQHandler() QLN_ALIAS;
void CEC_IRQHandler() QLN_ALIAS;
void TIM6_DAC_IRQHandler() QLN_ALIAS;
void TIM7_IRQHandler() QLN_ALIAS;

// The section name lets the linker script place the table, and used stops the compiler from
// dropping an object that no code here refers to. Without extern, a const object would have
// internal linkage. The initialisers are positional, so each nullptr holds a slot open: removing
// the one at 53 would put TIM6_DAC_IRQHandler there and have interrupt 54 run the TIM7 handler.
__attribute__((section(".vectors"), used)) extern const t_qln_Vectors __Vectors = {
    __initial_sp,
    {
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        SVC_Handler,
        DebugMon_Handler,
        nullptr,
        PendSV_Handler,
        SysTick_Handler,
    },
    {
        WWDG_IRQHandler,               // 0
        PVD_IRQHandler,                // 1
        TAMPER_IRQHandler,             // 2
        RTC_IRQHandler,                // 3
        FLASH_IRQHandler,              // 4
        RCC_IRQHandler,                // 5
        EXTI0_IRQHandler,              // 6
        EXTI1_IRQHandler,              // 7
        EXTI2_IRQHandler,              // 8
        EXTI3_IRQHandler,              // 9
        EXTI4_IRQHandler,              // 10
        DMA1_Channel1_IRQHandler,      // 11
        DMA1_Channel2_IRQHandler,      // 12
        DMA1_Channel3_IRQHandler,      // 13
        DMA1_Channel4_IRQHandler,      // 14
        DMA1_Channel5_IRQHandler,      // 15
        DMA1_Channel6_IRQHandler,      // 16
        DMA1_Channel7_IRQHandler,      // 17
        ADC1_IRQHandler,               // 18
        nullptr,                       // 19
        nullptr,                       // 20
        nullptr,                       // 21
        nullptr,                       // 22
        EXTI9_5_IRQHandler,            // 23
        TIM1_BRK_TIM15_IRQHandler,     // 24
        TIM1_UP_TIM16_IRQHandler,      // 25
        TIM1_TRG_COM_TIM17_IRQHandler, // 26
        TIM1_CC_IRQHandler,            // 27
        TIM2_IRQHandler,               // 28
        TIM3_IRQHandler,               // 29
        nullptr,                       // 30
        I2C1_EV_IRQHandler,            // 31
        I2C1_ER_IRQHandler,            // 32
        nullptr,                       // 33
        nullptr,                       // 34
        SPI1_IRQHandler,               // 35
        nullptr,                       // 36
        USART1_IRQHandler,             // 37
        USART2_IRQHandler,             // 38
        nullptr,                       // 39
        EXTI15_10_IRQHandler,          // 40
        RTCAlarm_IRQHandler,           // 41
        CEC_IRQHandler,                // 42
        nullptr,                       // 43
        nullptr,                       // 44
        nullptr,                       // 45
        nullptr,                       // 46
        nullptr,                       // 47
        nullptr,                       // 48
        nullptr,                       // 49
        nullptr,                       // 50
        nullptr,                       // 51
        nullptr,                       // 52
        nullptr,                       // 53
        TIM6_DAC_IRQHandler,           // 54
        TIM7_IRQHandler,               // 55
    },
};
}
