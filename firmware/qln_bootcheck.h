// The boot check every reset runs first: in the boot stub, and in an
// application that links the library qln_bootcheck into its start-up (the
// linker-script fragment qln_bootcheck.ld places it in page 0, beside the
// application's vector table). It reads the image at the top of flash with
// the directory reader; when the boot decision names the RAM flasher block,
// it copies and starts it and does not come back. Otherwise it returns at
// once: a retired image (qln_RetiredWord in the last word of flash) or erased
// flash costs a single directory word read, no checksum pass.
#pragma once

extern "C" {

// Starts the RAM flasher of a valid image, or returns to the caller's own
// start-up. Uses the caller's stack and the reader's three globals only, and
// nothing outside the library: everything it runs lies in page 0.
void qlnBootCheck();
}
