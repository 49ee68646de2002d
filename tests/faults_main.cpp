// The program over the failing operating system layer, for the end-to-end failure tests:
// the rules come from FVS_FAULTS. With FVS_FAULT_COUNTS set, the number of calls of each
// operation goes to standard error at the end, one "name count" line each, for the fault
// sweep. Only the test build has this entry.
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
    ProgramArguments arguments = program_arguments(argc, argv);
    int code = run_finvoice_split(arguments.count, arguments.values);
    if (std::getenv("FVS_FAULT_COUNTS") != nullptr) {
        for (int op = 0; op < static_cast<int>(FaultOp::Count); ++op) {
            std::fprintf(stderr, "%s %lld\n", fault_op_name(static_cast<FaultOp>(op)),
                         fault_calls(static_cast<FaultOp>(op)));
        }
    }
    return code;
}
