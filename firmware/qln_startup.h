// Names the start-up code and the vector table share.
#pragma once

extern "C" {

// Stack top, from the linker script; word 0 of the vector table.
extern char __initial_sp[];

[[noreturn]] void Reset_Handler();
[[noreturn]] void Default_Handler();
void SystemInit();
int main();
}
