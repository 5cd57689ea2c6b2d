// What the core starts once the RAM flasher has installed an image: the
// vector table at 0x08000000 as the application blocks (type 2) leave it.
// One rule for the converter's warnings, blockcheck's faults, the RAM
// flasher's refusal and blocksim's story.
//
// The rules read the image's blocks through any type B with
//   u32 count() const;                  the number of blocks
//   t_qln_BlockView at(u32 i) const;    block i, for i below count()
// in any order: the converter's block table, blockcheck's records and the
// boot stub's reader (by block number) all serve.
#pragma once

#include "blockimage.h"
#include "le.h"
#include "qln_device.h"
#include "qln_text.h"
#include "qln_types.h"
#include "stack_rule.h"

// One block of an image as the rules read it.
struct t_qln_BlockView {
    u32 blkadr;
    u32 blksiz;
    u16 blktyp;
    const u8 *data; // blksiz bytes
};

// The bytes an application block installs from addr on, as far as that
// block goes; {nullptr, 0} when no application block holds addr.
struct t_qln_Run {
    const u8 *data;
    u32 len;
};

template <class B> constexpr t_qln_Run qlnInstalledRun(const B &blocks, u32 addr)
{
    const u32 n = blocks.count();
    for (u32 i = 0; i < n; ++i) {
        const t_qln_BlockView v = blocks.at(i);
        const u32 off = addr - v.blkadr;
        if (v.blktyp == BLOCK_TYPES_DATA_FLASH && off < v.blksiz) {
            return {v.data + off, v.blksiz - off};
        }
    }
    return {nullptr, 0};
}

// Whether application blocks install all n bytes from addr; with ref, also
// whether those bytes equal ref[0] to ref[n - 1].
template <class B>
constexpr bool qlnInstalled(const B &blocks, u32 addr, u32 n, const u8 *ref = nullptr)
{
    while (n != 0) {
        const t_qln_Run r = qlnInstalledRun(blocks, addr);
        if (r.len == 0) {
            return false;
        }
        const u32 k = r.len < n ? r.len : n;
        if (ref != nullptr) {
            for (u32 j = 0; j < k; ++j) {
                if (r.data[j] != ref[j]) {
                    return false;
                }
            }
            ref += k;
        }
        addr += k;
        n -= k;
    }
    return true;
}

// The little-endian word installed at addr (0xFF for a byte not installed).
template <class B> constexpr u32 qlnInstalledWord(const B &blocks, u32 addr)
{
    u8 w[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (u32 k = 0; k < 4; ++k) {
        const t_qln_Run r = qlnInstalledRun(blocks, addr + k);
        if (r.len != 0) {
            w[k] = r.data[0];
        }
    }
    return GetLe32(w);
}

// Why the installed program cannot run; 0 when it can.
enum : u8 {
    QLN_APP_OK = 0,
    QLN_APP_NO_BLOCK = 1,      // no application block: the RAM flasher has nothing to install
    QLN_APP_NO_VECTORS = 2,    // the vector pair at 0x08000000 is not all installed
    QLN_APP_IS_STUB = 3,       // the program installed at 0x08000000 is the boot stub
    QLN_APP_STACK = 4,         // the initial stack pointer breaks the stack rule (detail)
    QLN_APP_NOT_THUMB = 5,     // the reset vector lacks bit 0
    QLN_APP_ENTRY_OUTSIDE = 6, // the reset vector leads to no installed byte
};

// Handlers that lead outside the installed bytes: a warning, not a fault.
enum : u8 {
    QLN_APP_WARN_NMI = 1u << 0,
    QLN_APP_WARN_HARDFAULT = 1u << 1,
};

// Vector table words the rule reads.
inline constexpr u32 qln_VecSp = 0;
inline constexpr u32 qln_VecReset = 4;
inline constexpr u32 qln_VecNmi = 8;
inline constexpr u32 qln_VecHardFault = 12;

struct t_qln_AppCheck {
    u8 fault;    // QLN_APP_*
    u8 detail;   // QLN_APP_STACK: the QLN_SP_* fault; QLN_APP_NO_VECTORS: 1 when the
                 // install erases the page at 0x08000000, 0 when it leaves the stub there
    u8 warnings; // QLN_APP_WARN_*, once the vector pair is installed
    u32 lowest;  // lowest address an application block installs
    u32 sp;      // the vector table as installed, once its vector pair is
    u32 entry;
    u32 nmi;
    u32 hardFault;
};

// The rule over the image's blocks. stub and stubLen: the boot stub at
// 0x08000000 when it is known; with or without it, every type-1 block at
// 0x08000000 stands for the stub too.
template <class B>
constexpr t_qln_AppCheck qlnCheckInstalled(const B &blocks, const u8 *stub, u32 stubLen)
{
    t_qln_AppCheck c{QLN_APP_NO_BLOCK, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0};
    const u32 n = blocks.count();
    bool pageZero = false;
    for (u32 i = 0; i < n; ++i) {
        const t_qln_BlockView v = blocks.at(i);
        if (v.blktyp != BLOCK_TYPES_DATA_FLASH || v.blksiz == 0) {
            continue;
        }
        c.fault = QLN_APP_OK;
        if (v.blkadr < c.lowest) {
            c.lowest = v.blkadr;
        }
        // The install erases every page an application byte lies in.
        if (v.blkadr < QLN_FLASH_BASE + QLN_FLASH_PAGE &&
            v.blkadr + (v.blksiz - 1) >= QLN_FLASH_BASE) {
            pageZero = true;
        }
    }
    if (c.fault == QLN_APP_NO_BLOCK) {
        return c;
    }
    if (!qlnInstalled(blocks, QLN_FLASH_BASE, 8)) {
        c.fault = QLN_APP_NO_VECTORS;
        c.detail = pageZero ? 1 : 0;
        return c;
    }
    c.sp = qlnInstalledWord(blocks, QLN_FLASH_BASE + qln_VecSp);
    c.entry = qlnInstalledWord(blocks, QLN_FLASH_BASE + qln_VecReset);
    c.nmi = qlnInstalledWord(blocks, QLN_FLASH_BASE + qln_VecNmi);
    c.hardFault = qlnInstalledWord(blocks, QLN_FLASH_BASE + qln_VecHardFault);
    const u32 handlers[2] = {qln_VecNmi, qln_VecHardFault};
    const u8 flags[2] = {QLN_APP_WARN_NMI, QLN_APP_WARN_HARDFAULT};
    for (u32 k = 0; k < 2; ++k) {
        const u32 at = QLN_FLASH_BASE + handlers[k];
        if (!qlnInstalled(blocks, at, 4) ||
            !qlnInstalled(blocks, qlnInstalledWord(blocks, at) & ~1u, 2)) {
            c.warnings |= flags[k];
        }
    }

    bool isStub =
        stub != nullptr && stubLen >= 8 && qlnInstalled(blocks, QLN_FLASH_BASE, stubLen, stub);
    for (u32 i = 0; i < n && !isStub; ++i) {
        const t_qln_BlockView v = blocks.at(i);
        isStub = v.blktyp == BLOCK_TYPES_BOOT_FLASH && v.blkadr == QLN_FLASH_BASE &&
                 v.blksiz >= 8 && qlnInstalled(blocks, QLN_FLASH_BASE, v.blksiz, v.data);
    }
    const u8 sp = qlnStackFault(c.sp);
    if (isStub) {
        c.fault = QLN_APP_IS_STUB;
    } else if (sp != QLN_SP_OK) {
        c.fault = QLN_APP_STACK;
        c.detail = sp;
    } else if ((c.entry & 1u) == 0) {
        c.fault = QLN_APP_NOT_THUMB;
    } else if (!qlnInstalled(blocks, c.entry & ~1u, 2)) {
        c.fault = QLN_APP_ENTRY_OUTSIDE;
    }
    return c;
}

// The fault as a sentence without its full stop; nothing for QLN_APP_OK.
constexpr void qlnPutAppFault(t_qln_Text &t, const t_qln_AppCheck &c)
{
    switch (c.fault) {
    case QLN_APP_NO_BLOCK:
        qlnPut(t, "no application block: the RAM flasher has nothing to install");
        break;
    case QLN_APP_NO_VECTORS:
        qlnPut(t, "no application at ");
        qlnPutAddr(t, QLN_FLASH_BASE);
        qlnPut(t, " (its lowest byte is at ");
        qlnPutAddr(t, c.lowest);
        qlnPut(t, "): after the install the device starts ");
        qlnPut(t, c.detail != 0 ? "erased flash, and no program runs"
                                : "the boot stub left there, which restarts without end");
        break;
    case QLN_APP_IS_STUB:
        qlnPut(t, "the application is the boot stub: the device restarts it without end");
        break;
    case QLN_APP_STACK:
        qlnPut(t, "the application's ");
        qlnPutStackFault(t, c.detail, c.sp);
        break;
    case QLN_APP_NOT_THUMB:
        qlnPut(t, "the application's reset vector ");
        qlnPutAddr(t, c.entry);
        qlnPut(t, " lacks bit 0 (Thumb state)");
        break;
    case QLN_APP_ENTRY_OUTSIDE:
        qlnPut(t, "the application's reset vector ");
        qlnPutAddr(t, c.entry);
        qlnPut(t, " leads to ");
        qlnPutAddr(t, c.entry & ~1u);
        qlnPut(t, ", which no application block installs");
        break;
    default:
        break;
    }
}

// One warning (QLN_APP_WARN_NMI or QLN_APP_WARN_HARDFAULT) as a sentence
// without its full stop.
constexpr void qlnPutAppWarning(t_qln_Text &t, const t_qln_AppCheck &c, u8 which)
{
    const bool nmi = which == QLN_APP_WARN_NMI;
    qlnPut(t, nmi ? "the application's NMI vector " : "the application's HardFault vector ");
    qlnPutAddr(t, nmi ? c.nmi : c.hardFault);
    qlnPut(t, " (at ");
    qlnPutAddr(t, QLN_FLASH_BASE + (nmi ? qln_VecNmi : qln_VecHardFault));
    qlnPut(t, ") leads outside the installed bytes: ");
    qlnPut(t, nmi ? "an NMI" : "a fault");
    qlnPut(t, " would run whatever lies there");
}
