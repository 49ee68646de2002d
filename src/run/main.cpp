// The program's entry: one start is one run, and its run code is the exit status.
#include "platform/platform.h"
#include "run/run_driver.h"

int main(int argc, char** argv)
{
    platform_start();
    ProgramArguments arguments = program_arguments(argc, argv);
    return run_finvoice_split(arguments.count, arguments.values);
}
