// The image receiver. Parser and policy of one stream: the bytes of ALL.BLK
// in order, each checked against the rules as soon as it can be, and
// programmed through qln_flash.h. Flash is read through qln_mem.h, so the
// same code runs on the host over a flash buffer.
#include "qln_receiver.h"

#include "crc16.h"
#include "installed.h"
#include "le.h"
#include "placement.h"
#include "qln_boot.h"
#include "qln_boot_reader.h"
#include "qln_device.h"
#include "qln_flash.h"
#include "qln_mem.h"
#include "ramblock.h"
#include "stack_rule.h"

namespace
{

// Four symbols carry three bytes, so the six symbols after the '*' hold the count line's four
// bytes; qlnRxLine accepts no other length.
constexpr u32 kCountSymbols = 6;
constexpr u32 kRunSymbolsMax = qln_TransferRunSymbols;

// The smallest image that holds a block: frame, one record with a byte of
// data, its directory word.
constexpr u32 kSmallestImage = qln_ImageFrameBytes + qln_PerRecordBytes + 1;

// The records as the directory reader numbers them: block 0 is the last.
struct RxBlocks {
    // A borrowed view: it reads the receiver's records live and must not outlive it.
    const t_qln_Receiver &r;
    u32 count() const
    {
        return r.count;
    }
    // Turns the order of arrival around: with three records, at(0) gives rec[2] and at(2) gives
    // rec[0]. i must be below count(), or the index wraps. The data is read from flash, so the
    // view is of use only once the records' bytes have been programmed, as they are when finish
    // runs.
    t_qln_BlockView at(u32 i) const
    {
        const t_qln_RxRecord &x = r.rec[r.count - 1 - i];
        const u32 data = r.start + x.offset + qln_RecHeaderBytes;
        return {x.f.blkadr, x.f.blksiz, x.f.blktyp, qlnMem(data, x.f.blksiz)};
    }
};

// Each refusal ends here, after the caller has put its reason in why. The phase makes qlnRxLine
// turn down every later line until qlnRxReset, and the code is handed back so that callers can
// return the call itself.
u8 refuse(t_qln_Receiver &r, u8 code)
{
    r.phase = QLN_RX_REFUSED;
    qlnFlashLock();
    return code;
}

// k counts records from 0 in the order they arrive, the reverse of the block numbers that
// checkRamFlasher reports.
void putRecord(t_qln_Text &why, u32 k, const t_qln_BlockFields &f)
{
    qlnPut(why, "record ");
    qlnPutDec(why, k);
    qlnPut(why, " (type ");
    qlnPutDec(why, f.blktyp);
    qlnPut(why, ", ");
    qlnPutDec(why, f.blksiz);
    qlnPut(why, " bytes at ");
    qlnPutAddr(why, f.blkadr);
    qlnPut(why, ")");
}

// The status is printed only when it is a register value; qln_FlashHung is a marker and gets words
// instead.
u8 flashFault(t_qln_Receiver &r, t_qln_Text &why, const char *what, u32 addr, u32 status)
{
    qlnPut(why, what);
    qlnPutAddr(why, addr);
    qlnPut(why, status == qln_FlashHung ? " never ended (BSY)" : " failed, FLASH_SR ");
    if (status != qln_FlashHung) {
        qlnPutAddr(why, status);
    }
    return refuse(r, QLN_RX_FLASH);
}

u8 erase(t_qln_Receiver &r, u32 page, t_qln_Text &why)
{
    const u32 status = qlnFlashErase(page);
    if (status != 0) {
        return flashFault(r, why, "erasing the page at ", page, status);
    }
    // An operation that ended well is not taken as proof: the whole page is read back, because
    // program skips halfwords of 0xFFFF and relies on them being erased already.
    for (u32 a = page; a < page + QLN_FLASH_PAGE; a += 4) {
        if (qlnRd32(a) != 0xFFFFFFFFu) {
            qlnPut(why, "the page at ");
            qlnPutAddr(why, page);
            qlnPut(why, " does not read erased at ");
            qlnPutAddr(why, a);
            return refuse(r, QLN_RX_FLASH);
        }
    }
    return QLN_RX_OK;
}

// Needs the halfword's page to have been erased in this transfer, which take and begin see to. A
// halfword counts as written only when it reads back equal.
u8 program(t_qln_Receiver &r, u32 addr, u16 value, t_qln_Text &why)
{
    if (value == 0xFFFF) {
        return QLN_RX_OK; // erased already
    }
    const u32 status = qlnFlashProgram(addr, value);
    if (status != 0) {
        return flashFault(r, why, "programming the halfword at ", addr, status);
    }
    if (qlnRd16(addr) != value) {
        qlnPut(why, "the halfword at ");
        qlnPutAddr(why, addr);
        qlnPut(why, " does not read back as programmed");
        return refuse(r, QLN_RX_FLASH);
    }
    return QLN_RX_OK;
}

// Settles where the image lies, its last byte ending at top, and makes the first change to flash.
// Both size checks come before the unlock, so an image that cannot fit leaves the flash as it was.
u8 begin(t_qln_Receiver &r, u32 size, t_qln_Text &why)
{
    const u32 lastPage = r.top - QLN_FLASH_PAGE;
    if (size < kSmallestImage) {
        qlnPut(why, "an image of ");
        qlnPutDec(why, size);
        qlnPut(why, " bytes holds no block");
        return refuse(r, QLN_RX_LAYOUT);
    }
    // The first test also keeps top - size from wrapping. The second is for a start in the middle
    // of a page, since the whole page gets erased: with 1 KiB pages, freeStart 0x08002200 and a
    // start of 0x08002300, the page begins at 0x08002000 and the image is refused.
    if (size > r.top - r.freeStart || qlnFlashPageOf(r.top - size) < r.freeStart) {
        qlnPut(why, "the image of ");
        qlnPutDec(why, size);
        qlnPut(why, " bytes does not fit the free flash, the ");
        qlnPutDec(why, r.top - r.freeStart);
        qlnPut(why, " bytes from ");
        qlnPutAddr(why, r.freeStart);
        qlnPut(why, " up to the top, above the running program");
        return refuse(r, QLN_RX_FIT);
    }
    r.size = size;
    r.start = r.top - size;
    r.eraseNext = qlnFlashPageOf(r.start);
    r.phase = QLN_RX_DATA;
    if (!qlnFlashUnlock()) {
        qlnPut(why, "the flash controller stays locked");
        return refuse(r, QLN_RX_FLASH);
    }
    // First the directory of whatever image is there.
    return erase(r, lastPage, why);
}

u8 terminator(t_qln_Receiver &r, t_qln_Text &why)
{
    if (r.count == 0) {
        qlnPut(why, "the image holds no record");
        return refuse(r, QLN_RX_LAYOUT);
    }
    // The terminator takes four bytes and each record one directory word: a terminator at offset
    // 100 after two records puts the end at 112. Equality here also keeps directoryWord's index
    // below count, as no byte comes after the last word.
    const u32 end = r.term + 4 + 4 * r.count;
    if (end != r.size) {
        qlnPut(why, "the terminator and directory of its ");
        qlnPutDec(why, r.count);
        qlnPut(why, " records end the image at ");
        qlnPutDec(why, end);
        qlnPut(why, " bytes, the count line says ");
        qlnPutDec(why, r.size);
        return refuse(r, QLN_RX_LAYOUT);
    }
    return QLN_RX_OK;
}

// Judges a record before any of its data arrives; at is the offset of the header's first byte. The
// test against qln_BlocksMax comes first because it also bounds the write to rec[k].
u8 header(t_qln_Receiver &r, u32 at, t_qln_Text &why)
{
    const t_qln_RecHeader h = qlnGetRecHeader(r.part);
    const u32 k = r.count;
    if (k == qln_BlocksMax) {
        qlnPut(why, "more than ");
        qlnPutDec(why, qln_BlocksMax);
        qlnPut(why, " records: no boot check reads the image");
        return refuse(r, QLN_RX_LAYOUT);
    }
    // The record's data, then the terminator and a directory word for each
    // record so far, must fit the image.
    const u32 left = r.size - (at + qln_RecHeaderBytes);
    // Counts this record's directory word too: for the first record 8 bytes must remain behind its
    // data, so with 20 bytes left its blksiz may be 12 at most.
    const u32 behind = 4 + 4 * (k + 1);
    // The first fault found is the one named. left < behind is tested before the subtraction,
    // which would otherwise wrap and let an oversized block pass.
    const char *layout = h.recsize != qln_RecSizeField ? ": its recsize is not 10"
                         : h.dsize != h.f.blksiz       ? ": its dsize differs from its blksiz"
                         : left < behind || h.f.blksiz > left - behind
                             ? " runs past the end of the image"
                             : nullptr;
    if (layout != nullptr) {
        putRecord(why, k, h.f);
        qlnPut(why, layout);
        return refuse(r, QLN_RX_LAYOUT);
    }
    // Blocks of other types pass at this point; the RAM flasher block is judged in
    // checkRamFlasher, once its bytes can be read from flash.
    const u8 place = h.f.blktyp == BLOCK_TYPES_DATA_FLASH
                         ? qlnFlashBlockFault(h.f.blkadr, h.f.blksiz, r.top, r.start)
                         : u8{QLN_PLACE_OK};
    if (place != QLN_PLACE_OK) {
        putRecord(why, k, h.f);
        qlnPut(why, " ");
        qlnPutPlaceFault(why, place);
        return refuse(r, QLN_RX_RULE);
    }
    // Each new record is compared with all earlier ones, so every pair is covered by the end. Only
    // blocks of the same type conflict; blocks of different types may share addresses.
    for (u32 j = 0; j < k; ++j) {
        const t_qln_BlockFields &g = r.rec[j].f;
        const t_qln_Shared s = qlnOverlap(g.blkadr, g.blksiz, h.f.blkadr, h.f.blksiz);
        if (g.blktyp == h.f.blktyp && s.any()) {
            putRecord(why, k, h.f);
            qlnPut(why, " overlaps record ");
            qlnPutDec(why, j);
            qlnPut(why, " from ");
            qlnPutAddr(why, static_cast<u32>(s.from));
            return refuse(r, QLN_RX_RULE);
        }
    }
    r.rec[k] = {at, h.f};
    r.count = k + 1;
    // With a blksiz of 0 nothing is skipped, and parse takes the next byte as the start of another
    // header or the terminator.
    r.dataLeft = h.f.blksiz;
    return QLN_RX_OK;
}

u8 directoryWord(t_qln_Receiver &r, u32 at, t_qln_Text &why)
{
    // With the terminator at offset 100, the word at 104 is number 0 and the one at 108 number 1.
    // Word i belongs to record i and holds the distance from itself down to that record: for a
    // record at offset 2, the word at 104 must be 102.
    const u32 i = (at - r.term - 4) / 4;
    const u32 w = GetLe32(r.part);
    const u32 want = at - r.rec[i].offset;
    if (w != want) {
        qlnPut(why, "directory word ");
        qlnPutDec(why, i);
        qlnPut(why, " is ");
        qlnPutAddr(why, w);
        qlnPut(why, ", record ");
        qlnPutDec(why, i);
        qlnPut(why, " lies ");
        qlnPutAddr(why, want);
        qlnPut(why, " bytes below it");
        return refuse(r, QLN_RX_LAYOUT);
    }
    // This word never reaches program through halfword, so it is kept here for finish, which needs
    // it for the checksum and then writes it.
    if (at + 4 == r.size) {
        r.lastWord = w;
    }
    return QLN_RX_OK;
}

// The layout, byte by byte: checksum, records, terminator, directory.
u8 parse(t_qln_Receiver &r, u32 at, u8 b, t_qln_Text &why)
{
    if (at < 2) {
        // The low byte comes first: 0x34 then 0x12 gives 0x1234. The bits are or-ed in, which
        // relies on qlnRxReset having cleared the field.
        r.stored = static_cast<u16>(r.stored | b << (8 * at));
        return QLN_RX_OK;
    }
    // Block data is only counted off here; take passes the same bytes on to flash.
    if (r.dataLeft != 0) {
        --r.dataLeft;
        return QLN_RX_OK;
    }
    r.part[r.partLen++] = b;
    if (r.term == 0) {
        // The terminator stands where a header would begin and is shorter than one, so it must be
        // recognised at the fourth byte, before more are collected. Its offset is at least 2,
        // behind the checksum, so a term of 0 can mean that it has not come.
        if (r.partLen == 4 && GetLe32(r.part) == qln_Terminator) {
            r.partLen = 0;
            r.term = at - 3;
            return terminator(r, why);
        }
        if (r.partLen < qln_RecHeaderBytes) {
            return QLN_RX_OK;
        }
        r.partLen = 0;
        return header(r, at + 1 - qln_RecHeaderBytes, why);
    }
    if (r.partLen < 4) {
        return QLN_RX_OK;
    }
    r.partLen = 0;
    return directoryWord(r, at - 3, why);
}

// A halfword of the image: programmed now, or held back to the end.
u8 halfword(t_qln_Receiver &r, u32 addr, u16 value, t_qln_Text &why)
{
    // With an odd start this halfword holds the byte below the image and the checksum's first
    // byte; with an even start it holds the whole checksum.
    if (addr == (r.start & ~1u)) {
        r.keyValue = value;
        return QLN_RX_OK;
    }
    if (addr >= r.top - 4) {
        return QLN_RX_OK; // the last word: r.lastWord
    }
    return program(r, addr, value, why);
}

// For each byte the order is erase, parse, program: the page must be blank before it is written,
// and a byte that parse refuses is not programmed.
u8 take(t_qln_Receiver &r, const u8 *bytes, u32 n, t_qln_Text &why)
{
    const u32 lastPage = r.top - QLN_FLASH_PAGE;
    for (u32 i = 0; i < n; ++i) {
        const u32 at = r.pos;
        const u32 addr = r.start + at;
        while (r.eraseNext <= addr) {
            // begin has erased the last page already, and erasing it again would wipe what has
            // been written there. eraseNext still moves past it, or the loop would not end.
            if (r.eraseNext != lastPage) {
                const u8 e = erase(r, r.eraseNext, why);
                if (e != QLN_RX_OK) {
                    return e;
                }
            }
            r.eraseNext += QLN_FLASH_PAGE;
        }
        u8 f = parse(r, at, bytes[i], why);
        // Flash is written by halfwords, so a byte at an even address waits in pend for its
        // partner: 0x34 then 0x12 programs 0x1234 at addr - 1. As pend lives in the receiver, a
        // pair may be split between two lines.
        if (f == QLN_RX_OK && (addr & 1u) != 0) {
            f = halfword(r, addr - 1, static_cast<u16>(r.pend | bytes[i] << 8), why);
        }
        if (f != QLN_RX_OK) {
            return f;
        }
        r.pend = bytes[i];
        r.pos = at + 1;
    }
    if (r.pos == r.size) {
        r.phase = QLN_RX_FINISH;
    }
    return QLN_RX_OK;
}

// The RAM flasher the boot check will start: the type-0 block with the
// lowest block number.
u8 checkRamFlasher(const RxBlocks &blocks, t_qln_Text &why)
{
    // The first block of type 0 decides, as in qlnBootFindByType; later ones are not looked at.
    // Faults are returned without ending the transfer, which finish does.
    for (u32 n = 0; n < blocks.count(); ++n) {
        const t_qln_BlockView v = blocks.at(n);
        if (v.blktyp != BLOCK_TYPES_BOOT_STATIC) {
            continue;
        }
        u8 fault = qlnRamBlockFault(v.blkadr, v.blksiz, v.data);
        if (fault == QLN_RAM_STARTABLE) {
            fault = qlnRamEntryFault(v.blkadr, v.blksiz, v.data);
        }
        if (fault != QLN_RAM_STARTABLE) {
            qlnPut(why, "the RAM flasher block ");
            qlnPutDec(why, n);
            qlnPut(why, " ");
            qlnPutRamFault(why, fault, fault == QLN_RAM_ENTRY_OUTSIDE ? qlnRamEntry(v.data) : 0);
            return QLN_RX_RULE;
        }
        // The block's first word is the stack pointer it starts with; it is checked only after the
        // block and entry rules have passed.
        const u32 sp = GetLe32(v.data);
        const u8 spFault = qlnStackFault(sp);
        if (spFault != QLN_SP_OK) {
            qlnPut(why, "the RAM flasher's ");
            qlnPutStackFault(why, spFault, sp);
            return QLN_RX_RULE;
        }
        return QLN_RX_OK;
    }
    qlnPut(why, "no RAM flasher block (type 0): no boot check would start an install");
    return QLN_RX_RULE;
}

// The order is the safeguard: all checks on content run while the image has no directory, then the
// last word makes it visible to the reader, and the checksum's halfword makes it valid. Writing
// either earlier could leave an unchecked image that the boot check accepts after a reset.
u8 finish(t_qln_Receiver &r, t_qln_Text &why)
{
    const RxBlocks blocks{r};
    u8 f = checkRamFlasher(blocks, why);
    if (f != QLN_RX_OK) {
        return refuse(r, f);
    }
    const t_qln_AppCheck app = qlnCheckInstalled(blocks, nullptr, 0);
    if (app.fault != QLN_APP_OK) {
        qlnPutAppFault(why, app);
        return refuse(r, QLN_RX_RULE);
    }
    // The checksum over the bytes in flash, the held-back last word from here.
    const u32 top = r.top;
    // Leaves out the stored checksum and the last word: of a 100-byte image 94 bytes are read from
    // flash, and the four of lastWord complete the 98 that the checksum covers.
    const u32 inFlash = r.size - 2 - 4;
    u8 last[4];
    PutLe32(last, r.lastWord);
    // The inner call runs first and its result seeds the outer one, so the bytes are summed in
    // image order, over the same range as qlnBootBlocksGetCRC.
    const u16 crc =
        crc16_blk(last, 4, crc16_blk(qlnMem(r.start + 2, inFlash), inFlash, qln_CrcStart));
    if (crc != r.stored) {
        qlnPut(why, "the stored checksum 0x");
        qlnPutHex4(why, r.stored);
        qlnPut(why, " does not match the image's bytes, whose checksum is 0x");
        qlnPutHex4(why, crc);
        return refuse(r, QLN_RX_CHECKSUM);
    }
    f = program(r, top - 4, static_cast<u16>(r.lastWord), why);
    if (f == QLN_RX_OK) {
        f = program(r, top - 2, static_cast<u16>(r.lastWord >> 16), why);
    }
    if (f != QLN_RX_OK) {
        return f;
    }
    // Now the shared reader sees the directory; the checksum's halfword last.
    if (r.keyValue != 0xFFFF) {
        // The last chance to stop before the image becomes valid: the reader must find the same
        // number of records and compute the same checksum from flash alone.
        if (qlnBootBlocks() != r.count || qlnBootBlocksGetCRC() != r.stored) {
            qlnPut(why, "the directory reader does not read the image in flash as it came");
            return refuse(r, QLN_RX_FLASH);
        }
        f = program(r, r.start & ~1u, r.keyValue, why);
        if (f != QLN_RX_OK) {
            return f;
        }
    }
    // Puts the stored image through the boot decision itself, which scans the directory and
    // checksum again; the phase becomes QLN_RX_STORED only if it would start the RAM flasher.
    const t_qln_BootDecision d = qlnBootDecide();
    qlnFlashLock();
    if (d.reason != QLN_BOOT_RAM_FLASHER) {
        qlnPut(why, "the boot check does not start the stored image's RAM flasher (reason ");
        qlnPutDec(why, d.reason);
        qlnPut(why, ")");
        return refuse(r, QLN_RX_FLASH);
    }
    r.phase = QLN_RX_STORED;
    return QLN_RX_OK;
}

bool isEndLine(const char *text, u32 n)
{
    // sizeof counts the closing zero of the literal, which the line does not carry.
    const u32 len = sizeof qln_TransferEnd - 1;
    if (n != len) {
        return false;
    }
    for (u32 i = 0; i < len; ++i) {
        if (text[i] != qln_TransferEnd[i]) {
            return false;
        }
    }
    return true;
}

// lineNo is printed in decimal, while the frames carry line numbers in hexadecimal.
u8 badLine(t_qln_Receiver &r, t_qln_Text &why, const char *what, u32 lineNo)
{
    qlnPut(why, "line ");
    qlnPutDec(why, lineNo);
    qlnPut(why, what);
    return refuse(r, QLN_RX_TRANSFER);
}

} // namespace

// Must run before the first line and again before a new transfer. It touches no flash; rec and
// part keep their old contents, which count and partLen put out of use.
void qlnRxReset(t_qln_Receiver &r, u32 top, u32 freeStart)
{
    r.top = top;
    r.freeStart = freeStart;
    r.phase = QLN_RX_IDLE;
    r.size = 0;
    r.start = top;
    r.pos = 0;
    r.eraseNext = top;
    r.stored = 0;
    r.pend = 0xFF; // below an image that starts at an odd address
    r.keyValue = 0xFFFF;
    r.lastWord = qln_Terminator;
    r.partLen = 0;
    r.dataLeft = 0;
    r.term = 0;
    r.count = 0;
}

u8 qlnRxLine(t_qln_Receiver &r, u32 lineNo, const char *text, u32 n, t_qln_Text &why)
{
    // Room for the longest run, rounded up to whole groups of four symbols: 8 symbols would need 6
    // bytes, 9 would get 9.
    u8 bytes[3 * ((kRunSymbolsMax + 3) / 4)];
    if (r.phase == QLN_RX_STORED || r.phase == QLN_RX_REFUSED) {
        return badLine(r, why, ": the transfer has ended", lineNo);
    }
    if (lineNo == 0) {
        if (n != 1 + kCountSymbols || text[0] != '*') {
            return badLine(r, why, " is no count line", lineNo);
        }
        const t_qln_SixBit d = qlnDecodeSixBit(text + 1, kCountSymbols, bytes);
        if (d.fault != QLN_SIXBIT_OK || d.bytes != 4) {
            return badLine(r, why, ": the count does not decode", lineNo);
        }
        return begin(r, GetLe32(bytes), why);
    }
    if (isEndLine(text, n)) {
        if (r.phase != QLN_RX_FINISH) {
            qlnPut(why, "the image ends after ");
            qlnPutDec(why, r.pos);
            qlnPut(why, " of its ");
            qlnPutDec(why, r.size);
            qlnPut(why, " bytes");
            return refuse(r, QLN_RX_TRANSFER);
        }
        return finish(r, why);
    }
    // The phase test makes sure that bytes are still due, and the upper bound on n keeps the
    // decoded bytes inside the buffer.
    if (r.phase != QLN_RX_DATA || n < 2 || n > 1 + kRunSymbolsMax || text[0] != '+') {
        return badLine(r, why, " is no data line due here", lineNo);
    }
    const t_qln_SixBit d = qlnDecodeSixBit(text + 1, n - 1, bytes);
    const u32 left = r.size - r.pos;
    // Every data line but the last must be full: with runs of 32 bytes, an image of 100 would come
    // as 32, 32, 32 and 4. A short or overlong line is thus refused before any of its bytes is
    // used.
    const u32 due = left < qln_TransferRunBytes ? left : qln_TransferRunBytes;
    if (d.fault != QLN_SIXBIT_OK || d.bytes != due) {
        return badLine(r, why, ": its symbols do not decode to the bytes due", lineNo);
    }
    return take(r, bytes, d.bytes, why);
}
