/* The floor of this job on this machine: the least that any splitter of these files has to
 * do. For every file of the source folder it reads the file once, whole, cuts it at each XML
 * declaration ("<?xml " through the root element's end tag, found with memmem), creates and
 * writes each message file with one open, one write (pieces of 1 MB beyond that size) and
 * one close, archives the source as finvoice-split archives it (a copy by copy_file_range
 * into the archive folder, or with --archive rename a rename there) and deletes it. It
 * names files by a counter and keeps no log; everything it leaves out is the tool's own work.
 *
 *   floor [--flush] [--archive copy|rename] [--prefix P] SOURCEDIR OUTDIR ARCHIVEDIR
 *
 * --flush makes it flush as the tool does: every message file of a source is written under a
 * temporary name, then one syncfs puts them on stable storage, each is renamed to its own
 * name without replacing and the folder is flushed; the archive copy is flushed (or, archived
 * by rename, the source's volume) before the source goes, and the folders after.
 * --prefix starts the message names (default "m"), so that a second run into full folders
 * writes beside the first. Prints the number of message files and bytes written. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static int flush_files = 0;
static int archive_by_rename = 0;
static const char* prefix = "m";
static long messages = 0;
static long long bytes_written = 0;

static void fail(const char* what, const char* path)
{
    fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

static void flush_folder(const char* folder)
{
    int descriptor = open(folder, O_RDONLY | O_DIRECTORY);
    if (descriptor < 0 || fsync(descriptor) != 0) {
        fail("cannot flush", folder);
    }
    close(descriptor);
}

/* A rename that never replaces: the new name must be free. */
static int rename_free(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    if (link(from, to) != 0) {
        return -1;
    }
    return unlink(from);
}

static void write_message(const char* outdir, const unsigned char* start, size_t length)
{
    char path[4096];
    char temporary[4096 + 8];
    snprintf(path, sizeof path, "%s/%s%ld.xml", outdir, prefix, ++messages);
    snprintf(temporary, sizeof temporary, "%s.tmp", path);
    const char* created = flush_files ? temporary : path;
    int descriptor = open(created, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        fail("cannot create", created);
    }
    /* One write for a message of up to 1 MB with its CR LF; a bigger one in pieces of 1 MB,
     * which the system takes faster than one huge write. */
    const size_t piece = (size_t)1 << 20;
    size_t wanted = length + 2;
    while (length > piece) {
        ssize_t wrote = write(descriptor, start, piece);
        if (wrote < 0 || (size_t)wrote != piece) {
            fail("cannot write", created); /* a short write of a local file: give up */
        }
        start += piece;
        length -= piece;
    }
    struct iovec pieces[2] = {{(void*)start, length}, {(void*)"\r\n", 2}};
    ssize_t wrote = writev(descriptor, pieces, 2);
    if (wrote < 0 || (size_t)wrote != length + 2) {
        fail("cannot write", created);
    }
    if (close(descriptor) != 0) {
        fail("cannot close", created);
    }
    bytes_written += (long long)wanted;
}

/* The message files of one mapped source: each from a declaration through the end tag of
 * the root element that follows it. */
static void split(const unsigned char* bytes, size_t size, const char* outdir)
{
    static const char declaration[] = "<?xml ";
    static const char root[] = "<Finvoice";
    size_t position = 0;
    while (position < size) {
        const unsigned char* start = memmem(bytes + position, size - position, declaration, sizeof declaration - 1);
        if (start == NULL) {
            return;
        }
        size_t at = (size_t)(start - bytes);
        const unsigned char* tag = memmem(start, size - at, root, sizeof root - 1);
        if (tag == NULL) {
            return;
        }
        size_t after = (size_t)(tag - bytes) + sizeof root - 1;
        const char* end = "</Finvoice>";
        if (after < size && bytes[after] == 'a') {
            end = "</Finvoiceack>";
        } else if (after < size && bytes[after] == 'R') {
            end = "</FinvoiceReceiverInfo>";
        }
        const unsigned char* close = memmem(bytes + after, size - after, end, strlen(end));
        if (close == NULL) {
            return;
        }
        size_t finish = (size_t)(close - bytes) + strlen(end);
        write_message(outdir, start, finish - at);
        position = finish;
    }
}

/* Puts every file written on the volume of folder on stable storage, in one call. */
static void flush_volume(const char* folder)
{
    int descriptor = open(folder, O_RDONLY | O_DIRECTORY);
    if (descriptor < 0 || syncfs(descriptor) != 0) {
        fail("cannot flush the volume of", folder);
    }
    close(descriptor);
}

/* As the tool names a source's messages: all written, one flush of their volume, then
 * each renamed to its own name without replacing, then the folder flushed. */
static void name_messages(const char* outdir, long first)
{
    flush_volume(outdir);
    for (long number = first + 1; number <= messages; ++number) {
        char path[4096];
        char temporary[4096 + 8];
        snprintf(path, sizeof path, "%s/%s%ld.xml", outdir, prefix, number);
        snprintf(temporary, sizeof temporary, "%s.tmp", path);
        if (rename_free(temporary, path) != 0) {
            fail("cannot rename", temporary);
        }
    }
    flush_folder(outdir);
}

static void archive(const char* source, const char* archivedir, const char* name, int descriptor, size_t size)
{
    if (flush_files && archive_by_rename) {
        /* The source's own bytes on stable storage before it is the archive copy. */
        char folder[4096];
        snprintf(folder, sizeof folder, "%s", source);
        char* slash = strrchr(folder, '/');
        if (slash != NULL) {
            *slash = '\0';
        }
        flush_volume(folder);
    }
    /* The first free name: the plain one, then with a number, as a second run needs. */
    char path[4096 + 16];
    int target = -1;
    for (int number = 0;; ++number) {
        if (number == 0) {
            snprintf(path, sizeof path, "%s/%s", archivedir, name);
        } else {
            snprintf(path, sizeof path, "%s/%s_%d", archivedir, name, number);
        }
        if (archive_by_rename) {
            if (rename_free(source, path) == 0) {
                break;
            }
        } else {
            target = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (target >= 0) {
                break;
            }
        }
        if (errno != EEXIST) {
            fail("cannot archive", path);
        }
    }
    if (!archive_by_rename) {
        off_t from = 0;
        size_t remaining = size;
        while (remaining > 0) {
            ssize_t copied = copy_file_range(descriptor, &from, target, NULL, remaining, 0);
            if (copied <= 0) {
                fail("cannot copy", source);
            }
            remaining -= (size_t)copied;
        }
        if (flush_files && fsync(target) != 0) {
            fail("cannot flush", path);
        }
        if (close(target) != 0) {
            fail("cannot close", path);
        }
    }
    if (flush_files) {
        flush_folder(archivedir);
    }
    if (!archive_by_rename && unlink(source) != 0) {
        fail("cannot delete", source);
    }
}

int main(int argc, char** argv)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        if (strcmp(argv[index], "--flush") == 0) {
            flush_files = 1;
        } else if (strcmp(argv[index], "--archive") == 0 && index + 1 < argc) {
            archive_by_rename = strcmp(argv[++index], "rename") == 0;
        } else if (strcmp(argv[index], "--prefix") == 0 && index + 1 < argc) {
            prefix = argv[++index];
        } else {
            break;
        }
    }
    if (argc - index != 3) {
        fprintf(stderr, "usage: floor [--flush] [--archive copy|rename] [--prefix P] SOURCEDIR OUTDIR ARCHIVEDIR\n");
        return 2;
    }
    const char* sourcedir = argv[index];
    const char* outdir = argv[index + 1];
    const char* archivedir = argv[index + 2];
    DIR* folder = opendir(sourcedir);
    if (folder == NULL) {
        fail("cannot open", sourcedir);
    }
    struct dirent* entry;
    unsigned char* bytes = NULL; /* every source is read whole, once, into one buffer */
    size_t room = 0;
    while ((entry = readdir(folder)) != NULL) {
        if (entry->d_type != DT_REG) {
            continue;
        }
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", sourcedir, entry->d_name);
        int descriptor = open(path, O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (descriptor < 0 || fstat(descriptor, &status) != 0) {
            fail("cannot open", path);
        }
        size_t size = (size_t)status.st_size;
        if (size > room) {
            free(bytes);
            room = size;
            bytes = malloc(room);
            if (bytes == NULL) {
                fail("no memory for", path);
            }
        }
        size_t got = 0;
        while (got < size) {
            ssize_t part = read(descriptor, bytes + got, size - got);
            if (part <= 0) {
                fail("cannot read", path);
            }
            got += (size_t)part;
        }
        long first = messages;
        if (size > 0) {
            split(bytes, size, outdir);
        }
        if (flush_files) {
            name_messages(outdir, first);
        }
        archive(path, archivedir, entry->d_name, descriptor, size);
        close(descriptor);
        if (flush_files) {
            flush_folder(sourcedir);
        }
    }
    closedir(folder);
    free(bytes);
    printf("files=%ld bytes=%lld\n", messages, bytes_written);
    return 0;
}
