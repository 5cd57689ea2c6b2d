// The boot check: the decision, and the RAM flasher's hand-over when it is
// taken. Device only: the host build has the decision alone (qln_host.h).
#include "qln_bootcheck.h"

#include "qln_boot.h"
#include "qln_handover.h"

void qlnBootCheck()
{
    const t_qln_BootDecision d = qlnBootDecide();
    if (d.reason == QLN_BOOT_RAM_FLASHER) {
        qlnBootExtremalExecuteBlock(d.bnum);
    }
}
