// Where a block for flash may go: inside main flash and below the first
// flash page that holds a byte of the block image, since programming it
// erases whole pages; and where two blocks of one program overlap. Shared by
// the converter's warnings, the tools that check an image before it is
// programmed and the RAM flasher that installs its blocks.
#pragma once

#include "qln_device.h"
#include "qln_text.h"
#include "qln_types.h"

// Why a flash block cannot be installed; 0 when it can.
enum : u8 {
    QLN_PLACE_OK = 0,
    QLN_PLACE_OUTSIDE_FLASH = 1, // not all of it inside main flash
    QLN_PLACE_IMAGE_PAGE = 2,    // reaches into a flash page of the block image
};

// First address of the flash page that holds addr.
constexpr u32 qlnFlashPageOf(u32 addr)
{
    return QLN_FLASH_BASE + ((addr - QLN_FLASH_BASE) & ~(QLN_FLASH_PAGE - 1u));
}

// The fault of blksiz bytes for blkadr on a flash that ends below flashTop and
// carries the block image from imageStart (its stored checksum) up to there.
constexpr u8 qlnFlashBlockFault(u32 blkadr, u32 blksiz, u32 flashTop, u32 imageStart)
{
    const u32 offset = blkadr - QLN_FLASH_BASE;
    const u32 size = flashTop - QLN_FLASH_BASE;
    if (blkadr < QLN_FLASH_BASE || offset > size || blksiz > size - offset) {
        return QLN_PLACE_OUTSIDE_FLASH;
    }
    // Inside flash, so the end does not wrap.
    return blkadr + blksiz > qlnFlashPageOf(imageStart) ? QLN_PLACE_IMAGE_PAGE : QLN_PLACE_OK;
}

// "lies outside main flash", "reaches into a flash page of the block image".
constexpr void qlnPutPlaceFault(t_qln_Text &t, u8 fault)
{
    if (fault == QLN_PLACE_OUTSIDE_FLASH) {
        qlnPut(t, "lies outside main flash");
    } else if (fault == QLN_PLACE_IMAGE_PAGE) {
        qlnPut(t, "reaches into a flash page of the block image");
    }
}

// The bytes two address ranges share, [from, to); none when from >= to.
// Computed in 64 bits: a range may end at 0x100000000.
struct t_qln_Shared {
    u64 from;
    u64 to;
    constexpr bool any() const
    {
        return from < to;
    }
};

constexpr t_qln_Shared qlnOverlap(u32 a, u32 n, u32 b, u32 m)
{
    const u64 aEnd = u64{a} + n;
    const u64 bEnd = u64{b} + m;
    return {a > b ? a : b, aEnd < bEnd ? aEnd : bEnd};
}

namespace qln_placement_checks
{
constexpr u32 Top = 0x08008000;   // 32 KiB
constexpr u32 Image = 0x08007EBE; // image in the last page
static_assert(qlnFlashPageOf(Image) == 0x08007C00);
static_assert(qlnFlashBlockFault(0x08000000, 0x7C00, Top, Image) == QLN_PLACE_OK);
static_assert(qlnFlashBlockFault(0x08000000, 0x7C01, Top, Image) == QLN_PLACE_IMAGE_PAGE);
static_assert(qlnFlashBlockFault(0x08007C00, 1, Top, Image) == QLN_PLACE_IMAGE_PAGE);
static_assert(qlnFlashBlockFault(0x08007C00, 0, Top, Image) == QLN_PLACE_OK);
static_assert(qlnFlashBlockFault(0x07FFFFFF, 2, Top, Image) == QLN_PLACE_OUTSIDE_FLASH);
static_assert(qlnFlashBlockFault(0x08007FFF, 2, Top, Image) == QLN_PLACE_OUTSIDE_FLASH);
static_assert(qlnFlashBlockFault(0x08007C01, 0, Top, Image) == QLN_PLACE_IMAGE_PAGE);
static_assert(qlnFlashBlockFault(0x20000000, 4, Top, Image) == QLN_PLACE_OUTSIDE_FLASH);
static_assert(!qlnOverlap(0x08000000, 4, 0x08000004, 4).any());
static_assert(qlnOverlap(0x08000000, 5, 0x08000004, 4).from == 0x08000004);
static_assert(qlnOverlap(0xFFFFFFF0, 0x10, 0xFFFFFFF8, 0x10).to == 0x100000000ull);
static_assert(!qlnOverlap(0x08000000, 0, 0x08000000, 4).any());
} // namespace qln_placement_checks
