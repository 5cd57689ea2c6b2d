// blockcheck's exit codes.
#pragma once

enum ExitCode {
    ExitBootsRamFlasher = 0, // valid, and the boot stub starts the RAM flasher
    ExitFlashPath = 1,       // valid, but the boot stub takes the flash path
    ExitInvalid = 2,         // the image, its placement or the installed program is invalid
    ExitUsageOrFile = 3,     // usage, a refused --stub, a failed read or write
};
