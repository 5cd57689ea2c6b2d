// The image checked for the device before anything is sent: the device's
// own receiver (qln_agent_host, the same sources as the agent) takes the
// lines over a flash of the size the device reports, with the pages above
// its running program free, and the boot stub's reader built for the host
// then decides what a reset does with the stored image. Whatever the device
// would refuse, or would store and then not start, is refused here.
#pragma once

#include <string>

#include "session.h"
#include "transfer_input.h"

struct Verdict {
    bool ok = false;
    std::string why;  // when not ok
    u32 start = 0;    // where the image goes: its stored checksum
    u32 ramDst = 0;   // the RAM flasher the boot check starts: copied there,
    u32 ramCount = 0; // this many bytes
};

Verdict Precheck(const Transfer &t, const Identity &device);
