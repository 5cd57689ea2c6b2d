// Host build of the boot stub's directory reader and boot decision, the
// library qln_bootreader_host. The same sources as on the device read device
// addresses; this API maps those addresses onto a flash buffer of the caller:
//
//   std::vector<u8> flash(32 * 1024, 0xFF);        // erased 32 KiB device
//   ... place an image at the end of flash ...
//   qlnHostSetFlash(flash.data(), flash.size(), stubBytes);
//   if (qlnBootCheckNeedFlashing() == 1) { ... }    // any qln_boot_reader.h call
//   const QlnHostBoot boot = qlnHostBoot();         // what the stub would do
//
// A read by the reader outside the buffer would be a fault on the device; on
// the host it prints the address and aborts. Not thread-safe: the reader
// keeps its state in its three globals, as on the device.
#pragma once

#include "qln_boot.h"
#include "qln_boot_reader.h"
#include "qln_types.h"

// Points the reader at a flash image: flash[0] is the byte at 0x08000000 and
// flash[size - 1] the last byte below flashtop. size is what the flash size
// register reports: a multiple of 1024, from 2 KiB to 64 MiB. stubBytes is
// the length of the boot stub's own image at the start of flash (the reader
// accepts no image reaching below it); at most size - 1024. The buffer is
// not copied and must stay valid while the reader is used; its bytes may be
// changed between calls. Resets the reader's globals to 0, as after reset.
// Aborts when an argument is out of range.
void qlnHostSetFlash(const u8 *flash, u32 size, u32 stubBytes);

// Device address of a pointer into the flash buffer, as the reader returns
// them (qlnRecBlocksStart, qlnBootBlockPTR, t_qln_BlockRec::data).
u32 qlnHostAddr(const void *p);

// The hand-over the boot stub takes after reset.
struct QlnHostBoot {
    bool ram;                    // true: RAM flasher started, false: program at the start of flash
    u32 dst;                     // RAM path: blkadr, the copy's destination
    u32 src;                     // RAM path: device address of the block's data in flash
    u32 count;                   // RAM path: blksiz, bytes copied
    t_qln_BootDecision decision; // the decision main acts on, with its reason
};

// Runs the boot decision of main over the current flash and reports the
// hand-over main would take. The reader's globals are left as the
// decision's last scan set them.
QlnHostBoot qlnHostBoot();
