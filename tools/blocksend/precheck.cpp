/*
 * Rehearses the whole transfer in memory: it builds a flash like the one the device reports, feeds
 * every line to the receiver, then asks the boot stub's reader what a reset would do.
 */
#include "precheck.h"

#include <vector>

#include "qln_agent_host.h"
#include "qln_device.h"
#include "qln_host.h"

Verdict Precheck(const Transfer &t, const Identity &device)
{
    Verdict v;
    const u64 size = u64{device.flashKib} * 1024;
    // These bounds protect the arithmetic below: size fits in 32 bits, size - 1024 cannot wrap,
    // and at least 1 KiB is left for the running program.
    if (device.flashKib < 2 || size > (u64{0xFFFF} << 10) || device.freeBytes > size - 1024 ||
        device.freeBytes % QLN_FLASH_PAGE != 0 || device.freeBytes == 0) {
        v.why = "the device reports " + std::to_string(device.flashKib) + " KiB of flash with " +
                std::to_string(device.freeBytes) + " bytes free, which no device has";
        return v;
    }
    const u32 top = QLN_FLASH_BASE + static_cast<u32>(size);
    // With 128 KiB of flash and 48 KiB free, the free pages start 80 KiB above the base.
    const u32 freeStart = top - device.freeBytes;
    // What the running program holds is not known here: any bytes but erased.
    std::vector<u8> flash(static_cast<size_t>(size), 0xFF);
    std::fill(flash.begin(), flash.begin() + (freeStart - QLN_FLASH_BASE), 0x00);
    // The receiver and qlnHostBoot work on this array, so it is set first and must live until both
    // are done.
    qlnAgentHostSetFlash(flash.data(), static_cast<u32>(size), freeStart);
    t_qln_Receiver rx;
    qlnRxReset(rx, top, freeStart);
    for (size_t n = 0; n < t.lines.size(); ++n) {
        char room[256];
        t_qln_Text why = qlnText(room, sizeof room);
        const std::string &l = t.lines[n];
        if (qlnRxLine(rx, static_cast<u32>(n), l.data(), static_cast<u32>(l.size()), why) !=
            QLN_RX_OK) {
            // Copied into the string before room goes out of scope.
            v.why = why.s;
            return v;
        }
    }
    // Every line was accepted, yet the image is not complete: the file was cut short.
    if (rx.phase != QLN_RX_STORED) {
        v.why = "the transfer file ends without its last line";
        return v;
    }
    const QlnHostBoot boot = qlnHostBoot();
    if (!boot.ram) {
        v.why = "a reset would not start its RAM flasher";
        return v;
    }
    v.ok = true;
    v.start = rx.start;
    v.ramDst = boot.dst;
    v.ramCount = boot.count;
    return v;
}
