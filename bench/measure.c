/* Runs a command and tells, on standard error, what it cost: its wall time, the bytes it
 * read and wrote through system calls (rchar and wchar of /proc/PID/io, read while the
 * command has ended but is not yet reaped) and its peak resident memory.
 *
 *   measure OUTFILE COMMAND [ARGUMENT ...]
 *
 * OUTFILE gets lines "wall_us N", "rchar N", "wchar N", "maxrss_kb N"; the exit status is
 * the command's (128 and the signal when a signal ended it). */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: measure OUTFILE COMMAND [ARGUMENT ...]\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) {
        perror(argv[1]);
        return 2;
    }
    struct timespec started, ended;
    clock_gettime(CLOCK_MONOTONIC, &started);
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    siginfo_t info;
    if (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT) != 0) {
        perror("waitid");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &ended);
    /* The ended child's counters are still there until it is reaped. */
    long long rchar = -1, wchar = -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/io", (int)child);
    FILE* io = fopen(path, "r");
    char line[128];
    while (io != NULL && fgets(line, sizeof line, io) != NULL) {
        (void)(sscanf(line, "rchar: %lld", &rchar) == 1 || sscanf(line, "wchar: %lld", &wchar) == 1);
    }
    if (io != NULL) {
        fclose(io);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("wait4");
        return 2;
    }
    long long wall = (long long)(ended.tv_sec - started.tv_sec) * 1000000 + (ended.tv_nsec - started.tv_nsec) / 1000;
    fprintf(out, "wall_us %lld\nrchar %lld\nwchar %lld\nmaxrss_kb %ld\n", wall, rchar, wchar, usage.ru_maxrss);
    fclose(out);
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
