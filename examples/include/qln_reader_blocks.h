// The image's blocks as the boot stub's directory reader found them at its
// last scan, in the form the rules of common/ read (installed.h): for the
// RAM flasher, which refuses an image by them, and for the host tools that
// run the same reader over a flash (blocksim's story).
#pragma once

#include "installed.h"
#include "qln_boot_reader.h"

struct QlnReaderBlocks {
    u32 count() const
    {
        return qlnRecBlocksNum;
    }
    t_qln_BlockView at(u32 i) const
    {
        const t_qln_BlockRec *r = qlnBootBlockPTR(static_cast<u16>(i));
        return {r->blkadr, r->blksiz, r->blktyp, r->data};
    }
};
