// The update agent's image receiver: takes ALL.TXT line by line, checks each
// rule as soon as the bytes it needs have come, and writes the image into the
// top pages of flash.
//
// - The count line: the image must fit the free pages (from freeStart, above
//   the running program, up to the top of flash). The page that holds the
//   last word of flash, the directory of any image there, is erased at once;
//   every other page just before its first byte.
// - The data lines: each record header is checked as it passes (layout,
//   where an application block may go, overlaps); the directory words must
//   lead to their records. Every halfword is programmed as it comes and read
//   back, except two that are held back: the one that holds the stored
//   checksum's first byte, and the last word of flash.
// - "$FINISH": the whole image is checked in place (the RAM flasher and the
//   installed program by the rules of common/, the checksum over the bytes in
//   flash); then the last word of flash is programmed, the image read with
//   the shared directory reader, and the checksum's halfword programmed last.
//   Until that halfword no reader accepts the image (a stored checksum of
//   0xFFFF is there already: then the image is live with the last word, and
//   everything has been checked before it).
//
// A refusal ends the transfer with the flash controller locked; nothing the
// device runs has been touched, and the pages written so far hold no
// directory, so the boot check skips them at once.
#pragma once

#include "blockimage.h"
#include "qln_text.h"
#include "qln_types.h"
#include "transfer_code.h"

// Why a line is refused; 0 when it is taken. The F frame carries the code.
enum : u8 {
    QLN_RX_OK = 0,
    QLN_RX_TRANSFER = 1, // not the line of a transfer file due here
    QLN_RX_FIT = 2,      // the image does not fit the free flash
    QLN_RX_LAYOUT = 3,   // the bytes are no block image
    QLN_RX_RULE = 4,     // the image breaks a rule of common/
    QLN_RX_CHECKSUM = 5, // the stored checksum does not match the image
    QLN_RX_FLASH = 6,    // an erase or a program failed or reads back wrong
};

struct t_qln_RxRecord {
    u32 offset; // of the record in the image
    t_qln_BlockFields f;
};

enum : u8 {
    QLN_RX_IDLE = 0,    // no count line yet
    QLN_RX_DATA = 1,    // data lines due
    QLN_RX_FINISH = 2,  // every byte taken: "$FINISH" due
    QLN_RX_STORED = 3,  // the image is stored and valid
    QLN_RX_REFUSED = 4, // a line was refused: the transfer has ended
};

struct t_qln_Receiver {
    u32 top;                     // flashtop
    u32 freeStart;               // lowest page an image may take
    u8 phase;                    // QLN_RX_*
    u32 size;                    // bytes of the image, from the count line
    u32 start;                   // its address: the stored checksum
    u32 pos;                     // bytes taken
    u32 eraseNext;               // lowest page not erased in this transfer
    u16 stored;                  // the stored checksum
    u8 pend;                     // the byte at an even address, until its partner comes
    u16 keyValue;                // held back: the halfword at start & ~1
    u32 lastWord;                // held back: the last word of flash (directory word of block 0)
    u8 part[qln_RecHeaderBytes]; // a record header or directory word coming in
    u32 partLen;
    u32 dataLeft; // data bytes of the current record still to come
    u32 term;     // offset of the terminator, 0 until it has come
    u32 count;    // records
    t_qln_RxRecord rec[qln_BlocksMax];
};

// Starts a transfer into the flash below top, whose pages from freeStart up
// an image may take.
void qlnRxReset(t_qln_Receiver &r, u32 top, u32 freeStart);

// Takes line lineNo of ALL.TXT, its n characters without the CR: 0 the count
// line, then the data lines, then "$FINISH". On a refusal why holds the
// reason as a sentence without its full stop.
u8 qlnRxLine(t_qln_Receiver &r, u32 lineNo, const char *text, u32 n, t_qln_Text &why);

// Lines of ALL.TXT for an image of size bytes, "$FINISH" included.
constexpr u32 qlnRxLineCount(u32 size)
{
    return 2 + (size + qln_TransferRunBytes - 1) / qln_TransferRunBytes;
}
