// Entry of the boot stub after start-up: the stack and zeroed data are ready.
#include "qln_boot.h"
#include "qln_handover.h"
#include "qln_startup.h"

// The stub runs on the clock the device has after reset. Called from the
// start-up assembly only.
__attribute__((used)) void SystemInit() {}

// Called from the start-up assembly only.
__attribute__((used)) int main()
{
    const t_qln_BootDecision d = qlnBootDecide();
    if (d.reason == QLN_BOOT_RAM_FLASHER) {
        qlnBootExtremalExecuteBlock(d.bnum);
    }
    qlnBootExtremalExecFlash();
}
