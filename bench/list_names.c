/* Reads every name in a folder once with getdents64 through a buffer of 32 KiB, as a run's
 * listing at its start does, and prints the wall time in microseconds: what reading the
 * names of a full output folder costs on this machine before anything is done with them.
 *
 *   list_names FOLDER */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    static char buffer[32768];
    if (argc != 2) {
        fprintf(stderr, "usage: list_names FOLDER\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        perror(argv[1]);
        return 1;
    }
    long bytes = 0;
    long got;
    while ((got = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
        bytes += got;
    }
    if (got < 0) {
        perror(argv[1]);
        return 1;
    }
    close(folder);
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long micros = (long long)(end.tv_sec - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000;
    printf("%lld\n", micros);
    return 0;
}
