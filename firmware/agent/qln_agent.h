// The update agent: a firmware library an application links (the library
// qln_agent, with the boot check qln_bootcheck) to take a new block image
// over its serial line while it runs. Plain C interface. It speaks the line protocol of
// qln_frame.h: names the device, takes ALL.TXT line by line (each answered,
// so the host paces by the answers and resends what was refused), stores the
// image at the top of flash with the receiver (qln_receiver.h) and resets;
// the boot check in page 0 then starts the image's RAM flasher, which
// installs it. Until the image's last halfword is programmed, a reset or a
// power cut leaves the running program as it was.
//
//   qlnAgentStart();                    // the device names itself
//   for (;;) { qlnAgentPoll(10); ... }  // one frame, or 10 ms without a byte
//
// The application provides the port below.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A timeout that never ends: qlnAgentPortReceive waits until a byte comes.
#define QLN_AGENT_FOREVER 0xFFFFFFFFu

// What qlnAgentPortReceive returns besides a byte.
#define QLN_AGENT_RX_TIMEOUT (-1) // no byte within the time given
#define QLN_AGENT_RX_FAULT (-2)   // a byte was lost (overrun) or damaged (framing, noise)

// The flash the running application occupies: [start, end), its vector
// table at start. The agent never erases a page of it.
struct t_qln_AgentFlash {
    uint32_t start;
    uint32_t end;
};

// The port, provided by the application:
// sends one byte and returns once it has left the device;
void qlnAgentPortSend(uint8_t byte);
// the next byte received, waiting at most timeoutMs (or QLN_AGENT_FOREVER),
// or QLN_AGENT_RX_*;
int qlnAgentPortReceive(uint32_t timeoutMs);
// the application's own flash;
struct t_qln_AgentFlash qlnAgentPortOwnFlash(void);
// the version the application names itself with.
uint32_t qlnAgentPortVersion(void);

// Names the device (an identity frame) and makes the agent ready.
void qlnAgentStart(void);

// Takes one frame and answers it; returns after idleMs without a byte (or
// QLN_AGENT_FOREVER), or once a frame is answered. Once the first byte has
// come it waits for the frame's CR without a timeout (the port need not
// reload the watchdog then): a frame cut short is ended by the bytes that
// come next, and the two fail their check together.
// Does not return once an image is stored: the device resets to install it.
void qlnAgentPoll(uint32_t idleMs);

#ifdef __cplusplus
}
#endif
