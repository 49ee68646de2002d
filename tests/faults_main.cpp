// The program over the failing operating system layer, for the end-to-end failure tests:
// the rules come from FVS_FAULTS. Only the test build has this entry.
#include <cstdio>
#include <cstdlib>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "run/run_driver.h"

int main(int argc, char** argv)
{
    if (!fault_configure(std::getenv("FVS_FAULTS"))) {
        std::fputs("FVS_FAULTS cannot be read\n", stderr);
        return 120;
    }
    platform_start();
    return run_finvoice_split(argc, argv);
}
