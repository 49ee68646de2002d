// The record of the named folders: its form, its reading at the run's start and its writing
// at the end of a clean run.
//
// The record is a note on the first kind's archive folder (FinvoiceArchiveFolder), which the
// run holds and probes but names no file into: a note on a named folder would change that
// folder's own time of change. Its bytes: "fvsr2", the time it was written, then for each
// folder its place among the named folders, its stamp, the timestamp tick its run saw and its
// names (each base's key and number), and a checksum of all before it. It is written without
// a flush: a record a crash loses only means a listing.
#include "delivery/folder_record.h"

#include <algorithm>
#include <cstring>

#include "core/hash.h"
#include "delivery/free_names.h"

namespace {

constexpr char kForm[5] = {'f', 'v', 's', 'r', '2'};
constexpr std::int64_t kDayNanoseconds = std::int64_t{86400} * 1000000000;
constexpr FolderId kRecordFolder = archive_folder_of(0);

int slot_of(int index) { return index == 0 ? kKindCount : index - 1; }

// The tick of a folder's times of change as this run's test file showed it: the step from its
// making to its removal, two changes one right after the other, when each step of it moved the
// time on (a file system that counts in coarse ticks moves it by whole ticks, one that counts
// finely by a little); 0 when one did not (the file system cannot tell changes apart that
// finely, or the stamps are not known). The step from the stamp before it is no measure: the
// folder's last change before the run may be a day old.
std::int64_t tick_of(FolderId folder)
{
    const FolderProbe& probe = runSettings.folderProbe[static_cast<std::size_t>(folder)];
    if (!probe.known || !(probe.before.changed < probe.made.changed && probe.made.changed < probe.gone.changed)) {
        return 0;
    }
    return probe.gone.changed - probe.made.changed;
}

// A record is left only where waiting out a folder's tick takes no longer than this.
constexpr std::int64_t kTickWaitMaxNanoseconds = 100 * std::int64_t{1000000};

bool same_stamp(const FolderStamp& first, const FolderStamp& second)
{
    return same_identity(first.identity, second.identity) && first.changed == second.changed &&
           first.modified == second.modified;
}

// Whether the record's folder is the run's own: its account's or root's, and no other account
// may change it or its note.
bool record_folder_is_own()
{
    Ownership ownership;
    return !folder_ownership(held(kRecordFolder), ownership).failed() && ownership.type == EntryType::Folder &&
           is_own_entry(ownership);
}

// --- The bytes of the record ---

struct Bytes {
    unsigned char* data;
    int length;
    int room;
    bool good = true;
};

void put(Bytes& bytes, std::uint64_t value, int size)
{
    if (!bytes.good || bytes.length + size > bytes.room) {
        bytes.good = false;
        return;
    }
    for (int index = 0; index < size; ++index) {
        bytes.data[bytes.length++] = static_cast<unsigned char>(value >> (8 * index));
    }
}

std::uint64_t take(Bytes& bytes, int size)
{
    if (!bytes.good || bytes.length + size > bytes.room) {
        bytes.good = false;
        return 0;
    }
    std::uint64_t value = 0;
    for (int index = 0; index < size; ++index) {
        value |= static_cast<std::uint64_t>(bytes.data[bytes.length++]) << (8 * index);
    }
    return value;
}

void put_stamp(Bytes& bytes, const FolderStamp& stamp)
{
    put(bytes, stamp.identity.volume, 8);
    put(bytes, stamp.identity.objectHigh, 8);
    put(bytes, stamp.identity.object, 8);
    put(bytes, static_cast<std::uint64_t>(stamp.changed), 8);
    put(bytes, static_cast<std::uint64_t>(stamp.modified), 8);
}

FolderStamp take_stamp(Bytes& bytes)
{
    FolderStamp stamp;
    stamp.identity.volume = take(bytes, 8);
    stamp.identity.objectHigh = take(bytes, 8);
    stamp.identity.object = take(bytes, 8);
    stamp.changed = static_cast<std::int64_t>(take(bytes, 8));
    stamp.modified = static_cast<std::int64_t>(take(bytes, 8));
    return stamp;
}

std::uint32_t checksum(const unsigned char* data, int length)
{
    return fnv1a32(data, static_cast<std::size_t>(length));
}

constexpr int kNameBytes = 8 + 4 + 2 + 4;  // a base's key (hash, check, length) and its number

// The folders of a record that pass its checks, their names taken into the memory.
void read_record(Bytes& bytes, bool (&fromRecord)[kNamedFolderCount])
{
    if (bytes.room < static_cast<int>(sizeof(kForm)) + 4) {
        return;
    }
    std::uint32_t stored = 0;
    for (int index = 0; index < 4; ++index) {
        stored |= static_cast<std::uint32_t>(bytes.data[bytes.room - 4 + index]) << (8 * index);
    }
    if (checksum(bytes.data, bytes.room - 4) != stored) {
        return;
    }
    bytes.room -= 4;
    if (std::memcmp(bytes.data, kForm, sizeof(kForm)) != 0) {
        return;
    }
    bytes.length = static_cast<int>(sizeof(kForm));
    auto written = static_cast<std::int64_t>(take(bytes, 8));
    int folders = static_cast<int>(take(bytes, 1));
    std::int64_t now = clock_nanoseconds();
    if (!bytes.good || written > now || now - written > kDayNanoseconds) {
        return;  // older than a day, or from a clock set back since
    }
    for (int folder = 0; folder < folders && bytes.good; ++folder) {
        int index = static_cast<int>(take(bytes, 1));
        FolderStamp stamp = take_stamp(bytes);
        auto tick = static_cast<std::int64_t>(take(bytes, 8));
        int names = static_cast<int>(take(bytes, 2));
        if (!bytes.good || index >= kNamedFolderCount || fromRecord[index]) {
            return;
        }
        const FolderProbe& probe = runSettings.folderProbe[static_cast<std::size_t>(named_folder(index))];
        // The folder as the record left it before this run's test file, on a file system whose
        // times of change moved with each step of it, and the record written a tick after the
        // folder's last change: a change in the same tick could have left the time as it was.
        bool trusted = tick_of(named_folder(index)) > 0 && tick > 0 && same_stamp(stamp, probe.before) &&
                       written - stamp.changed >= tick;
        for (int name = 0; name < names && bytes.good; ++name) {
            RememberedName value{};
            value.hash = take(bytes, 8);
            value.check = static_cast<std::uint32_t>(take(bytes, 4));
            value.length = static_cast<std::uint32_t>(take(bytes, 2));
            value.next = static_cast<long>(take(bytes, 4));
            if (trusted && bytes.good) {
                remember_name(slot_of(index), value);
            }
        }
        fromRecord[index] = trusted && bytes.good;
    }
}

// The number of a change of the entry name in the named folder at index.
std::uint64_t own_change_key(int index, const char* name)
{
    return fnv1a64(name, std::strlen(name), kFnv64Offset ^ static_cast<std::uint64_t>(index));
}

int named_index(FolderId folder)
{
    for (int index = 0; index < kNamedFolderCount; ++index) {
        if (named_folder(index) == folder) {
            return index;
        }
    }
    return -1;
}

// Marks each named folder in which the watch saw a change the run did not make.
void mark_foreign_changes(DeliveryState& state)
{
    Growing<std::uint64_t>& own = state.ownChanges;
    std::sort(own.items, own.items + own.count);
    auto each = [](void* context, int index, const char* name) {
        auto& seen = *static_cast<DeliveryState*>(context);
        std::uint64_t key = own_change_key(index, name);
        if (index < kNamedFolderCount &&
            !std::binary_search(seen.ownChanges.items, seen.ownChanges.items + seen.ownChanges.count, key)) {
            seen.namesWhole[index] = false;
        }
    };
    if (!watched_changes(state.watch, each, &state)) {
        for (bool& whole : state.namesWhole) {
            whole = false;  // changes lost: nothing is known of them
        }
    }
    end_watch(state.watch);
    // The system frees the ended watch in the background; the process's end, which follows,
    // would wait for that and at times take a grace period of the kernel's (some 13 ms, as
    // long as a whole run, in every other run measured), where half a millisecond is enough
    // for it to finish first (none in 50 runs).
    pause_microseconds(500);
}

}  // namespace

void watch_named_folders(DeliveryState& state)
{
    state.ownChanges.clear();
    const HeldFolder* folders[kNamedFolderCount];
    for (int index = 0; index < kNamedFolderCount; ++index) {
        folders[index] = &held(named_folder(index));
    }
    (void)watch_folders(state.watch, folders, kNamedFolderCount);  // without a watch no record is left
}

void drop_folder_record(DeliveryState& state)
{
    end_watch(state.watch);
    if (state.recordStands && record_folder_is_own()) {
        (void)remove_folder_note(held(kRecordFolder));  // one that stays matches no changed folder's stamp
    }
    state.recordStands = false;
}

void settle_watch(DeliveryState& state)
{
    for (bool whole : state.namesWhole) {
        if (whole) {
            return;
        }
    }
    end_watch(state.watch);
}

void note_own_change(DeliveryState& state, FolderId folder, const char* name)
{
    int index = named_index(folder);
    if (index < 0 || !state.namesWhole[index]) {
        return;  // a folder the record will not hold
    }
    std::uint64_t* slot = state.ownChanges.push(1 << 20);
    if (slot == nullptr) {
        state.namesWhole[index] = false;  // too many to keep: the folder is listed next time
        return;
    }
    *slot = own_change_key(index, name);
}

void list_next_time(DeliveryState& state, FolderId folder)
{
    int index = named_index(folder);
    if (index >= 0) {
        state.namesWhole[index] = false;
    }
}

FolderId named_folder(int index) { return index == 0 ? SourceArchiveFolder : output_folder_of(index - 1); }

void take_folder_record(DeliveryState& state, bool (&fromRecord)[kNamedFolderCount])
{
    for (bool& taken : fromRecord) {
        taken = false;
    }
    static unsigned char note[kFolderNoteMax];
    int count = 0;
    const HeldFolder& folder = held(kRecordFolder);
    state.recordStands = !folder_note(folder, note, kFolderNoteMax, count).failed();
    if (!state.recordStands) {
        return;  // no record, or a system that keeps none
    }
    // The record stays until the run's end replaces or removes it (a removal here would cost
    // as much as the listing of a folder of a thousand names): a run that dies first changed
    // the folders it worked in, whose stamps then no longer match.
    if (!record_folder_is_own()) {
        return;  // one another account may have written
    }
    Bytes bytes{note, 0, count};
    read_record(bytes, fromRecord);
}

void leave_folder_record(DeliveryState& state)
{
    static RememberedName names[kFolderNoteMax / kNameBytes];
    static unsigned char note[kFolderNoteMax];
    if (state.watch.handle < 0 || !record_folder_is_own()) {
        drop_folder_record(state);
        return;  // no watch told what changed, or a record there could be another account's
    }
    // The stamps first, then a tick, then what the watch saw up to then: a change within the
    // tick of a stamp can leave the folder's time as it was, but the watch sees it; a change
    // after the watch is read comes a tick after the stamp and shows in the next run's stamp.
    FolderStamp stamps[kNamedFolderCount];
    bool stamped[kNamedFolderCount] = {};
    std::int64_t waitUntil = 0;
    for (int index = 0; index < kNamedFolderCount; ++index) {
        std::int64_t tick = tick_of(named_folder(index));
        stamped[index] = state.namesWhole[index] && tick > 0 && tick <= kTickWaitMaxNanoseconds &&
                         !folder_stamp(held(named_folder(index)), stamps[index]).failed();
        if (stamped[index]) {
            waitUntil = std::max(waitUntil, stamps[index].changed + tick);
        }
    }
    std::int64_t written = clock_nanoseconds();
    if (written < waitUntil) {
        // The rest of the tick: at most a tenth of a second.
        pause_microseconds(static_cast<int>((waitUntil - written + 999) / 1000));
        written = clock_nanoseconds();
    }
    mark_foreign_changes(state);
    Bytes bytes{note, 0, kFolderNoteMax - 4};
    for (char byte : kForm) {
        put(bytes, static_cast<unsigned char>(byte), 1);
    }
    put(bytes, 0, 8);  // the time of the writing, after the stamps
    put(bytes, 0, 1);  // how many folders
    int folders = 0;
    for (int index = 0; index < kNamedFolderCount; ++index) {
        if (!stamped[index] || !state.namesWhole[index]) {
            continue;
        }
        int count = remembered_names(slot_of(index), names, static_cast<int>(sizeof(names) / sizeof(names[0])));
        Bytes attempt = bytes;
        put(attempt, static_cast<std::uint64_t>(index), 1);
        put_stamp(attempt, stamps[index]);
        put(attempt, static_cast<std::uint64_t>(tick_of(named_folder(index))), 8);
        put(attempt, static_cast<std::uint64_t>(count), 2);
        for (int name = 0; name < count; ++name) {
            put(attempt, names[name].hash, 8);
            put(attempt, names[name].check, 4);
            put(attempt, names[name].length, 2);
            put(attempt, static_cast<std::uint64_t>(names[name].next), 4);
        }
        if (!attempt.good) {
            continue;  // more names than a note holds: the folder is listed by the next run
        }
        bytes = attempt;
        ++folders;
    }
    if (folders == 0) {
        drop_folder_record(state);
        return;
    }
    Bytes head{note, static_cast<int>(sizeof(kForm)), kFolderNoteMax};
    put(head, static_cast<std::uint64_t>(written), 8);  // before the watch was read
    put(head, static_cast<std::uint64_t>(folders), 1);
    bytes.room = kFolderNoteMax;
    put(bytes, checksum(note, bytes.length), 4);
    if (set_folder_note(held(kRecordFolder), note, bytes.length).failed()) {
        drop_folder_record(state);  // a record that cannot be left only means a listing
    }
}
