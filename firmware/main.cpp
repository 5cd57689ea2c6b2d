// Entry of the boot stub after start-up: the stack and zeroed data are ready.
#include "qln_bootcheck.h"
#include "qln_handover.h"
#include "qln_startup.h"

// The stub runs on the clock the device has after reset. Called from the
// start-up assembly only.
__attribute__((used)) void SystemInit() {}

// The boot check starts the RAM flasher of a valid image; otherwise the stub
// takes the flash path. Called from the start-up assembly only.
__attribute__((used)) int main()
{
    qlnBootCheck();
    qlnBootExtremalExecFlash();
}
