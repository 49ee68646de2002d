/* The durable floor: the least work that gives the guarantee finvoice-split gives, on this
 * machine, for the material bench/gen_material.py writes. Every message of every material
 * file reaches its own file on stable storage under the name the tool would give it, and
 * only then does the material file move into the archive; a crash leaves files under
 * temporary names, never a half-written file under a final one, and never replaces a file.
 *
 * What it does, and nothing more:
 * - lists each output folder and the archive folder once at the start (names only), so
 *   that the first free name of every message and archive copy is known without a query;
 * - maps each material file once and cuts it with memmem at each XML declaration, root
 *   start tag and root end tag;
 * - names each message as the tool does (the default name templates' element values found
 *   with memmem, joined by "_", every byte but 0-9, A-Z, a-z and "-" made "_", ".xml", or
 *   "_N.xml" with the first free N), rewrites the "ISO-8859-15" label to "ISO-8859-1"
 *   within the tool's copy chunks of 2009 bytes, and writes it with one open, one writev
 *   (its pieces around the removed bytes and the CR LF) and one close, under its final
 *   name with ".tmp" for ".xml" in its own folder; a message of 1 MiB or more is copied by
 *   copy_file_range from the material file instead, which is faster here;
 * - gathers material files into batches by the tool's rule (at most 256 files, 64 MiB of
 *   message bytes and 1 s; a file over 1 MiB alone), and commits each batch with one
 *   syncfs per volume, a rename without replacing of every message file, the archive step
 *   of each material file (a rename without replacing into the archive folder, its name or
 *   "_N" before its extension), and one fsync of each folder written into.
 *
 * It keeps no journal, no log and no lines, reads no parameter file and knows only the
 * element paths of the default templates: everything it leaves out is the tool's own work.
 * Its output trees are byte for byte those of the tool on the same material (bench/run.sh
 * checks that on the first run of each shape).
 *
 *   floor [--non-durable] [--with-duties] SOURCEDIR ARCHIVEDIR INVOICEDIR ACKDIR RECEIVERINFODIR
 *
 * With --non-durable it flushes nothing (no syncfs, no fsync of a folder) and is otherwise
 * the same: the non-durable floor, what the same work costs without the guarantee.
 *
 * With --with-duties it also does, in their cheapest form, three things the tool must do
 * per message beyond the guarantee, and nothing else of the tool's own: it asks whether the
 * final name is taken just before it plans it (a name another program took since the
 * listing is passed over, not told twice), it writes each temporary file in a staging
 * folder of its own inside the output folder and renames it from there (what lets the next
 * run tell the run's temporaries from anyone else's), and it writes the message's line to
 * standard output, one write a line as the tool tells it. Still no journal and no log.
 *
 * Prints the number of message files and the bytes written. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { INVOICES, ACKS, INFOS, ARCHIVE, SOURCES, FOLDERS };

static const char* folder_path[FOLDERS];
static int folder_fd[FOLDERS];
static int stage_fd[FOLDERS];                 /* --with-duties: each output folder's staging folder */
static const char stage_name[] = "~floor-stage.tmp";
static int duties = 0;
static int folder_touched[FOLDERS];
static long messages = 0;
static int source_fd = -1;                    /* the material file being split */
static const unsigned char* source_map = NULL; /* and its mapping */
static long long bytes_written = 0;

#define NAME_MAX_BYTES 255
#define BATCH_FILES 256
#define BATCH_BYTES ((long long)64 << 20)
#define SMALL_FILE ((long long)1 << 20)
#define COPY_CHUNK 2009
#define LARGE_MESSAGE ((size_t)1 << 20)

static void fail(const char* what, const char* name)
{
    fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

static void* grown(void* area, size_t bytes)
{
    void* result = realloc(area, bytes);
    if (result == NULL) {
        fprintf(stderr, "floor: out of memory\n");
        exit(1);
    }
    return result;
}

/* --- The names taken, per folder, and where each base's next free number lies --- */

struct slot {
    uint64_t hash;
    char* text; /* NULL: empty */
    int length;
    int folder;
    long next; /* a base: the first number not yet known taken; a name: -1 */
};

static struct slot* slots = NULL;
static size_t slot_count = 0; /* a power of two */
static size_t slots_used = 0;

static uint64_t hash_of(int folder, int is_base, const char* text, int length)
{
    uint64_t hash = 14695981039346656037ULL ^ (uint64_t)(folder * 2 + is_base);
    for (int index = 0; index < length; ++index) {
        hash = (hash ^ (unsigned char)text[index]) * 1099511628211ULL;
    }
    return hash;
}

static struct slot* find_slot(int folder, int is_base, const char* text, int length, int add);

static void grow_slots(void)
{
    struct slot* old = slots;
    size_t old_count = slot_count;
    slot_count = old_count == 0 ? 1 << 16 : old_count * 2;
    slots = calloc(slot_count, sizeof *slots);
    if (slots == NULL) {
        fprintf(stderr, "floor: out of memory\n");
        exit(1);
    }
    for (size_t index = 0; index < old_count; ++index) {
        if (old[index].text != NULL) {
            struct slot* slot = &old[index];
            size_t at = slot->hash & (slot_count - 1);
            while (slots[at].text != NULL) {
                at = (at + 1) & (slot_count - 1);
            }
            slots[at] = *slot;
        }
    }
    free(old);
}

static struct slot* find_slot(int folder, int is_base, const char* text, int length, int add)
{
    if (add && (slots_used + 1) * 2 > slot_count) {
        grow_slots();
    }
    if (slot_count == 0) {
        return NULL;
    }
    uint64_t hash = hash_of(folder, is_base, text, length);
    size_t at = hash & (slot_count - 1);
    for (;;) {
        struct slot* slot = &slots[at];
        if (slot->text == NULL) {
            if (!add) {
                return NULL;
            }
            slot->hash = hash;
            slot->text = grown(NULL, (size_t)length + 1);
            memcpy(slot->text, text, (size_t)length);
            slot->text[length] = '\0';
            slot->length = length;
            slot->folder = folder;
            slot->next = is_base ? 0 : -1;
            ++slots_used;
            return slot;
        }
        if (slot->hash == hash && slot->length == length && slot->folder == folder && (slot->next < 0) == !is_base &&
            memcmp(slot->text, text, (size_t)length) == 0) {
            return slot;
        }
        at = (at + 1) & (slot_count - 1);
    }
}

static int is_taken(int folder, const char* name, int length) { return find_slot(folder, 0, name, length, 0) != NULL; }
static void take(int folder, const char* name, int length) { (void)find_slot(folder, 0, name, length, 1); }

/* --- Names as the tool forms them --- */

static void sanitize(char* name, int length)
{
    for (int index = 0; index < length; ++index) {
        char byte = name[index];
        if (!((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '-')) {
            name[index] = '_';
        }
    }
}

/* Candidate number of a message name part: "base.xml", "base_N.xml", or "N.xml" for an
 * empty part; the part cut so that the name fits. */
static int message_candidate(const char* base, int base_length, long number, char* out)
{
    char digits[16];
    int digit_count = number > 0 ? snprintf(digits, sizeof digits, "%ld", number) : 0;
    int underscore = (number > 0 && base_length > 0) ? 1 : 0;
    int kept = base_length;
    if (kept > NAME_MAX_BYTES - (underscore + digit_count + 4)) {
        kept = NAME_MAX_BYTES - (underscore + digit_count + 4);
    }
    memcpy(out, base, (size_t)kept);
    int length = kept;
    if (underscore) {
        out[length++] = '_';
    }
    memcpy(out + length, digits, (size_t)digit_count);
    length += digit_count;
    memcpy(out + length, ".xml", 5);
    return length + 4;
}

/* An archive copy's candidate: "_N" before the last "." of the name, else at its end. */
static int archive_candidate(const char* base, int base_length, long number, char* out)
{
    int insert_at = base_length;
    for (int index = base_length; index > 0; --index) {
        if (base[index - 1] == '.') {
            insert_at = index - 1;
            break;
        }
    }
    int length = 0;
    memcpy(out, base, (size_t)insert_at);
    length = insert_at;
    if (number > 0) {
        length += snprintf(out + length, 16, "_%ld", number);
    }
    memcpy(out + length, base + insert_at, (size_t)(base_length - insert_at));
    length += base_length - insert_at;
    out[length] = '\0';
    return length;
}

/* The first free name of base in folder, taken at once. */
static int first_free(int folder, const char* base, int base_length, char* out)
{
    struct slot* hint = find_slot(folder, 1, base, base_length, 1);
    long number = hint->next;
    if (folder != ARCHIVE && base_length == 0 && number == 0) {
        number = 1;
    }
    for (;; ++number) {
        if (number > 999999) {
            fprintf(stderr, "floor: no free name for %.*s\n", base_length, base);
            exit(1);
        }
        int length = folder == ARCHIVE ? archive_candidate(base, base_length, number, out)
                                       : message_candidate(base, base_length, number, out);
        if (!is_taken(folder, out, length)) {
            take(folder, out, length);
            hint = find_slot(folder, 1, base, base_length, 0); /* the table may have moved */
            hint->next = number + 1;
            return length;
        }
    }
}

/* --- The listings at the start --- */

static void list_taken(int folder)
{
    int descriptor = openat(folder_fd[folder], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = descriptor < 0 ? NULL : fdopendir(descriptor);
    if (listing == NULL) {
        fail("cannot list", folder_path[folder]);
    }
    struct dirent* entry;
    while ((entry = readdir(listing)) != NULL) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            take(folder, entry->d_name, (int)strlen(entry->d_name));
        }
    }
    closedir(listing);
}

/* --- One message --- */

struct planned {
    int folder;
    int length;
    char name[NAME_MAX_BYTES + 1];
};

static struct planned* planned = NULL;
static size_t planned_count = 0;
static size_t planned_room = 0;

/* The value of the element path first/second inside bytes: the second element's content
 * up to its end tag, without CR and LF. Empty when an element is missing. */
static int path_value(const unsigned char* bytes, size_t size, const char* first, const char* second, char* out, int room)
{
    char tag[128];
    int tag_length = snprintf(tag, sizeof tag, "<%s", first);
    const unsigned char* at = memmem(bytes, size, tag, (size_t)tag_length);
    if (at == NULL) {
        return 0;
    }
    size_t from = (size_t)(at - bytes);
    tag_length = snprintf(tag, sizeof tag, "<%s", second);
    for (;;) {
        at = memmem(bytes + from, size - from, tag, (size_t)tag_length);
        if (at == NULL) {
            return 0;
        }
        from = (size_t)(at - bytes) + (size_t)tag_length;
        if (from < size && (bytes[from] == '>' || bytes[from] == ' ')) {
            break; /* not a longer name that begins with it */
        }
    }
    const unsigned char* open_end = memchr(bytes + from, '>', size - from);
    if (open_end == NULL) {
        return 0;
    }
    from = (size_t)(open_end - bytes) + 1;
    tag_length = snprintf(tag, sizeof tag, "</%s", second);
    const unsigned char* close = memmem(bytes + from, size - from, tag, (size_t)tag_length);
    if (close == NULL) {
        return 0;
    }
    int length = 0;
    for (const unsigned char* byte = bytes + from; byte < close && length < room; ++byte) {
        if (*byte != '\r' && *byte != '\n') {
            out[length++] = (char)*byte;
        }
    }
    return length;
}

/* The name part of a message of kind, cut where the folder text and it reach 253
 * characters, as the tool cuts it. */
static int name_part(int kind, const unsigned char* bytes, size_t size, char* out)
{
    static const char* const paths[2][3][2] = {
        {{"SellerPartyDetails", "SellerOrganisationName"}, {"InvoiceDetails", "InvoiceDate"}, {NULL, NULL}},
        {{"BuyerPartyDetails", "BuyerOrganisationName"},
         {"InvoiceRecipientDetails", "InvoiceRecipientAddress"},
         {"InvoiceRecipientDetails", "InvoiceRecipientIntermediatorAddress"}},
    };
    if (kind == ACKS) {
        memcpy(out, "Finvoiceack", 11);
        return 11;
    }
    const char* const(*template)[2] = paths[kind == INVOICES ? 0 : 1];
    int used = (int)strlen(folder_path[kind]) + 1; /* the folder text with its separator */
    int length = 0;
    for (int path = 0; path < 3 && template[path][0] != NULL && used < 253; ++path) {
        if (path > 0) {
            out[length++] = '_';
            ++used;
        }
        int got = path_value(bytes, size, template[path][0], template[path][1], out + length, 253 - used);
        length += got;
        used += got;
    }
    sanitize(out, length);
    return length;
}

/* Writes the message bytes..bytes+size under its temporary name with one writev: the pieces
 * around each label's removed "5", then the CR LF. */
static void write_message(int kind, const unsigned char* bytes, size_t size)
{
    static struct iovec* pieces = NULL;
    static size_t piece_room = 0;
    char base[NAME_MAX_BYTES + 1];
    int base_length = name_part(kind, bytes, size, base);
    if (planned_count == planned_room) {
        planned_room = planned_room == 0 ? 4096 : planned_room * 2;
        planned = grown(planned, planned_room * sizeof *planned);
    }
    struct planned* message = &planned[planned_count++];
    message->folder = kind;
    message->length = first_free(kind, base, base_length, message->name);
    char temporary[NAME_MAX_BYTES + 1];
    memcpy(temporary, message->name, (size_t)message->length + 1);
    memcpy(temporary + message->length - 4, ".tmp", 4);

    size_t count = 0;
    size_t piece_start = 0;
    size_t search = 0;
    for (;;) {
        if (count + 2 >= piece_room) {
            piece_room = piece_room == 0 ? 16 : piece_room * 2;
            pieces = grown(pieces, piece_room * sizeof *pieces);
        }
        const unsigned char* label = size - search >= 9 ? memmem(bytes + search, size - search, "-8859-15\"", 9) : NULL;
        if (label == NULL) {
            break;
        }
        size_t at = (size_t)(label - bytes);
        search = at + 9;
        if (at < 4 || at - 4 < piece_start) {
            continue;
        }
        size_t quote = at - 4;
        const unsigned char* opening = bytes + quote;
        int is_label = opening[0] == '"' && (opening[1] | 0x20) == 'i' && (opening[2] | 0x20) == 's' &&
                       (opening[3] | 0x20) == 'o';
        /* The tool rewrites a label only where its 13 bytes lie in one of its copy chunks. */
        if (!is_label || quote / COPY_CHUNK != (quote + 12) / COPY_CHUNK) {
            continue;
        }
        pieces[count].iov_base = (void*)(bytes + piece_start);
        pieces[count].iov_len = quote + 11 - piece_start;
        ++count;
        piece_start = quote + 12; /* the last "5" is left out */
        search = quote + 13;      /* the byte after the closing quote opens no label */
    }
    pieces[count].iov_base = (void*)(bytes + piece_start);
    pieces[count].iov_len = size - piece_start;
    ++count;
    pieces[count].iov_base = (void*)"\r\n";
    pieces[count].iov_len = 2;
    ++count;

    if (duties) {
        struct stat status;
        if (fstatat(folder_fd[kind], message->name, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            fail("the final name is taken or cannot be asked for", message->name);
        }
        if (stage_fd[kind] < 0) {
            /* Made with the folder's first message, removed at the end (unflushed: a
             * leftover empty staging folder holds nothing). */
            if (mkdirat(folder_fd[kind], stage_name, 0777) != 0) {
                fail("cannot create the staging folder in", folder_path[kind]);
            }
            stage_fd[kind] = openat(folder_fd[kind], stage_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (stage_fd[kind] < 0) {
                fail("cannot open the staging folder in", folder_path[kind]);
            }
        }
    }
    int descriptor = openat(duties ? stage_fd[kind] : folder_fd[kind], temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        fail("cannot create", temporary);
    }
    if (size >= LARGE_MESSAGE) {
        /* A large message is copied by the system from the material file, piece by piece,
         * without passing through this process: page by page as the tool's copy goes, where
         * one huge write makes the system prepare huge pages of memory first. */
        for (size_t piece = 0; piece + 1 < count; ++piece) {
            loff_t from = (loff_t)((const unsigned char*)pieces[piece].iov_base - source_map);
            size_t left = pieces[piece].iov_len;
            while (left > 0) {
                ssize_t copied = copy_file_range(source_fd, &from, descriptor, NULL, left, 0);
                if (copied <= 0) {
                    fail("cannot copy into", temporary);
                }
                left -= (size_t)copied;
                bytes_written += copied;
            }
        }
        pieces[0] = pieces[count - 1]; /* the CR LF */
        count = 1;
    }
    struct iovec* next = pieces;
    while (count > 0) {
        ssize_t wrote = writev(descriptor, next, count < IOV_MAX ? (int)count : IOV_MAX);
        if (wrote < 0) {
            fail("cannot write", temporary);
        }
        bytes_written += wrote;
        while (count > 0 && (size_t)wrote >= next->iov_len) {
            wrote -= (ssize_t)next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = (char*)next->iov_base + wrote;
            next->iov_len -= (size_t)wrote;
        }
    }
    if (close(descriptor) != 0) {
        fail("cannot close", temporary);
    }
    if (duties) {
        char line[NAME_MAX_BYTES + PATH_MAX + 32];
        int length = snprintf(line, sizeof line, "   Kirjoitetaan %s\\%s\n", folder_path[kind], message->name);
        if (length < 0 || (size_t)length >= sizeof line || write(STDOUT_FILENO, line, (size_t)length) != length) {
            fail("cannot tell the line of", message->name);
        }
    }
    folder_touched[kind] = 1;
    ++messages;
}

/* The messages of one mapped material file: each from the last declaration before its root
 * start tag through its root end tag. Returns how many. */
static long split(const unsigned char* bytes, size_t size, long long* batch_bytes)
{
    static const char declaration[] = "<?xml ";
    long found = 0;
    size_t position = 0;
    while (position < size) {
        const unsigned char* root = memmem(bytes + position, size - position, "<Finvoice", 9);
        if (root == NULL) {
            break;
        }
        size_t after = (size_t)(root - bytes) + 9;
        int kind = INVOICES;
        const char* end = "</Finvoice>";
        if (after < size && bytes[after] == 'a') {
            kind = ACKS;
            end = "</Finvoiceack>";
        } else if (after < size && bytes[after] == 'R') {
            kind = INFOS;
            end = "</FinvoiceReceiverInfo>";
        }
        /* The last declaration before the root, searched backwards from it. */
        size_t start = (size_t)(root - bytes);
        for (size_t at = start; at > position + 5; --at) {
            if (bytes[at - 6] == '<' && memcmp(bytes + at - 6, declaration, 6) == 0) {
                start = at - 6;
                break;
            }
        }
        const unsigned char* close = memmem(bytes + after, size - after, end, strlen(end));
        if (close == NULL) {
            break;
        }
        size_t finish = (size_t)(close - bytes) + strlen(end);
        long long before = bytes_written;
        write_message(kind, bytes + start, finish - start);
        *batch_bytes += bytes_written - before;
        ++found;
        position = finish;
    }
    return found;
}

/* --- Batches --- */

struct waiting {
    char* name;
    size_t first_message; /* its messages in planned[] */
    size_t message_count;
};

static struct waiting batch[BATCH_FILES];
static int batch_count = 0;
static long long batch_bytes = 0;
static time_t batch_started = 0;

static int durable = 1;

static void flush_folder(int folder)
{
    if (!durable) {
        return;
    }
    if (fsync(folder_fd[folder]) != 0) {
        fail("cannot flush", folder_path[folder]);
    }
}

/* One syncfs per volume among the folders of the batch. */
static void flush_volumes(void)
{
    if (!durable) {
        return;
    }
    dev_t synced[FOLDERS];
    int synced_count = 0;
    for (int folder = 0; folder < FOLDERS; ++folder) {
        if (folder < ARCHIVE && !folder_touched[folder]) {
            continue;
        }
        struct stat status;
        if (fstat(folder_fd[folder], &status) != 0) {
            fail("cannot look at", folder_path[folder]);
        }
        int seen = 0;
        for (int index = 0; index < synced_count; ++index) {
            seen = seen || synced[index] == status.st_dev;
        }
        if (!seen) {
            if (syncfs(folder_fd[folder]) != 0) {
                fail("cannot flush the volume of", folder_path[folder]);
            }
            synced[synced_count++] = status.st_dev;
        }
    }
}

static void commit(void)
{
    if (batch_count == 0) {
        return;
    }
    flush_volumes();
    for (int index = 0; index < batch_count; ++index) {
        struct waiting* file = &batch[index];
        for (size_t number = 0; number < file->message_count; ++number) {
            struct planned* message = &planned[file->first_message + number];
            char temporary[NAME_MAX_BYTES + 1];
            memcpy(temporary, message->name, (size_t)message->length + 1);
            memcpy(temporary + message->length - 4, ".tmp", 4);
            int from = duties ? stage_fd[message->folder] : folder_fd[message->folder];
            if (renameat2(from, temporary, folder_fd[message->folder], message->name, RENAME_NOREPLACE) != 0) {
                fail("cannot rename", temporary);
            }
        }
        if (file->message_count > 0) {
            char archived[NAME_MAX_BYTES + 1];
            (void)first_free(ARCHIVE, file->name, (int)strlen(file->name), archived);
            if (renameat2(folder_fd[SOURCES], file->name, folder_fd[ARCHIVE], archived, RENAME_NOREPLACE) != 0) {
                fail("cannot archive", file->name);
            }
            folder_touched[ARCHIVE] = 1;
            folder_touched[SOURCES] = 1;
        }
        free(file->name);
    }
    for (int folder = 0; folder < FOLDERS; ++folder) {
        if (folder_touched[folder]) {
            flush_folder(folder);
            folder_touched[folder] = 0;
        }
    }
    batch_count = 0;
    batch_bytes = 0;
    planned_count = 0;
}

static void deliver(const char* name)
{
    int descriptor = openat(folder_fd[SOURCES], name, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0) {
        fail("cannot open", name);
    }
    long long size = (long long)status.st_size;
    if (batch_count > 0 && !(batch_count < BATCH_FILES && batch_bytes + size <= BATCH_BYTES && size <= SMALL_FILE &&
                             time(NULL) - batch_started < 1)) {
        commit();
    }
    if (batch_count == 0) {
        batch_started = time(NULL);
    }
    struct waiting* file = &batch[batch_count++];
    file->name = strdup(name);
    file->first_message = planned_count;
    file->message_count = 0;
    if (size > 0) {
        unsigned char* bytes = mmap(NULL, (size_t)size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (bytes == MAP_FAILED) {
            fail("cannot map", name);
        }
        (void)madvise(bytes, (size_t)size, MADV_SEQUENTIAL);
        source_fd = descriptor;
        source_map = bytes;
        file->message_count = (size_t)split(bytes, (size_t)size, &batch_bytes);
        (void)munmap(bytes, (size_t)size);
    }
    close(descriptor);
}

static int toupper_ascii(unsigned char byte) { return (byte >= 'a' && byte <= 'z') ? byte - 'a' + 'A' : byte; }

/* The material files in the order the tool takes them: by name, ASCII letters as capitals. */
static int compare_names(const void* first, const void* second)
{
    const unsigned char* a = *(const unsigned char* const*)first;
    const unsigned char* b = *(const unsigned char* const*)second;
    size_t index = 0;
    while (a[index] != '\0' && toupper_ascii(a[index]) == toupper_ascii(b[index])) {
        ++index;
    }
    int folded = toupper_ascii(a[index]) - toupper_ascii(b[index]);
    return folded != 0 ? folded : strcmp((const char*)a, (const char*)b);
}

int main(int argc, char** argv)
{
    while (argc > 1 && (strcmp(argv[1], "--non-durable") == 0 || strcmp(argv[1], "--with-duties") == 0)) {
        if (strcmp(argv[1], "--non-durable") == 0) {
            durable = 0;
        } else {
            duties = 1;
        }
        --argc;
        ++argv;
    }
    if (argc != 6) {
        fprintf(stderr, "usage: floor [--non-durable] [--with-duties] SOURCEDIR ARCHIVEDIR INVOICEDIR ACKDIR RECEIVERINFODIR\n");
        return 2;
    }
    folder_path[SOURCES] = argv[1];
    folder_path[ARCHIVE] = argv[2];
    folder_path[INVOICES] = argv[3];
    folder_path[ACKS] = argv[4];
    folder_path[INFOS] = argv[5];
    for (int folder = 0; folder < FOLDERS; ++folder) {
        if (mkdir(folder_path[folder], 0777) != 0 && errno != EEXIST) {
            fail("cannot create", folder_path[folder]);
        }
        folder_fd[folder] = open(folder_path[folder], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd[folder] < 0) {
            fail("cannot open", folder_path[folder]);
        }
        if (folder != SOURCES) {
            list_taken(folder);
        }
        stage_fd[folder] = -1;
    }
    DIR* listing = fdopendir(dup(folder_fd[SOURCES]));
    if (listing == NULL) {
        fail("cannot list", folder_path[SOURCES]);
    }
    char** names = NULL;
    size_t name_count = 0;
    struct dirent* entry;
    while ((entry = readdir(listing)) != NULL) {
        struct stat status;
        int regular = entry->d_type == DT_REG ||
                      (entry->d_type == DT_UNKNOWN && fstatat(folder_fd[SOURCES], entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(status.st_mode));
        if (regular) {
            names = grown(names, (name_count + 1) * sizeof *names);
            names[name_count++] = strdup(entry->d_name);
        }
    }
    closedir(listing);
    qsort(names, name_count, sizeof *names, compare_names);
    for (size_t index = 0; index < name_count; ++index) {
        deliver(names[index]);
        free(names[index]);
    }
    commit();
    free(names);
    for (int folder = 0; folder < ARCHIVE; ++folder) {
        if (stage_fd[folder] >= 0) {
            close(stage_fd[folder]);
            if (unlinkat(folder_fd[folder], stage_name, AT_REMOVEDIR) != 0) {
                fail("cannot remove the staging folder in", folder_path[folder]);
            }
        }
    }
    printf("files=%ld bytes=%lld\n", messages, bytes_written);
    return 0;
}
