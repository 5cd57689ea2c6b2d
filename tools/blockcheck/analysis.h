// Everything blockcheck finds out about its input, worked out once: the
// flash and the image in it, the layout, the placement, the program the
// device starts after the install, the boot stub's hand-over and the memory
// map. The report and the output files are written from it.
#pragma once

#include <string>
#include <vector>

#include "device_check.h"
#include "flash_model.h"
#include "image_check.h"
#include "input.h"
#include "memory_map.h"

struct Analysis {
    FlashModel m;
    bool haveBytes = false;       // image bytes to check: placed, or found in a flash
    ImageCheck check;             // their layout
    bool readsAsImage = false;    // a flash dump without an image whose records reach a terminator
    ImageCheck asImage;           // that dump read as ALL.BLK
    int ramRecord = -1;           // the record the boot stub picks as the RAM flasher
    std::vector<Fault> placement; // every placement rule that fails
    bool installChecked = false;  // the installed program is told: the records read in full
    InstalledProgram installed;
    bool stubCompared = false;  // --stub given and the image has type-1 blocks
    std::string stubDifference; // empty: they hold the --stub bytes
    bool predicted = false;     // the boot stub's decision is told: the image lies in the flash
    MemoryMap map;
    bool invalid = false;

    int ExitCode() const;
};

// stubLabel names the --stub in the map.
Analysis Analyse(FlashModel m, const Stub &stub, const std::string &stubLabel);
