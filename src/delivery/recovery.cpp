// Finishing what a crashed run left. A journal is outside input: every line is checked on its
// own (journal.cpp); each name is one entry of the form its record may name; each source is
// checked by identity and size before anything is done with it.
//
// A journal with no commit line never began: its staging folders go, its sources are where
// they were. A committed journal whose lines can all be read (a line cut short after the last
// one is where the writing stopped) is finished when everything it names can be: each
// message staged or named, each source as it was or archived. Any other is told and kept for
// a person, and the sources it names are not delivered again while it stands: part of them
// may be delivered.
//
// Sections: the lines of the finishing; where a crashed run's files stand; reading the
// journal; its messages finished; the journal finished, undone or kept.
#include "delivery/recovery.h"

#include <cstdlib>
#include <cstring>

#include "delivery/archive_routes.h"
#include "delivery/lines.h"
#include "delivery/own_files.h"
#include "delivery/own_names.h"

namespace {

// --- Reading the journal ---

enum class JournalState { Uncommitted, Committed, Damaged, Unreadable };

// A message whose final name its run had to change, as the journal tells it: by a record of
// its own, or, in the earlier form, by a second message record of the file after the commit.
struct MovedMessage {
    int index;
    int ordinal;  // -1 in the earlier form: the first earlier message of the file and base
    EntryName name;
    long number;
    bool used;
};

struct Reading {
    JournalState state = JournalState::Uncommitted;
    bool sourcesUnknown = false;  // a record of a file that no readable Source record names
    bool otherSource = false;     // the journal of a run of another source folder
    Growing<MovedMessage> moved;
};

RecoveredFile& file_at(Recovery& recovery, int index)
{
    if (!recovery.files.reserve(index + 1, kBatchFilesMax)) {
        static RecoveredFile lost;  // no memory: a file that cannot be noted makes the journal kept
        lost = RecoveredFile{};
        lost.problem = true;
        return lost;
    }
    while (recovery.files.count <= index) {
        recovery.files[recovery.files.count++] = RecoveredFile{};
    }
    return recovery.files[index];
}

// The first pass: every record but the messages, and whether the journal committed, and
// whether any of its lines is damaged where more records follow.
Reading read_journal(Recovery& recovery, JournalReader& reader)
{
    Reading reading;
    bool committed = false;
    bool afterCommitOnly = false;  // a record only a committed batch writes
    bool damaged = false;          // a damaged line seen
    bool damageInside = false;     // a readable record after a damaged line
    int messagesPerFile[kBatchFilesMax] = {};
    JournalRecord record{};
    SysError error;
    for (;;) {
        ReadOutcome outcome = journal_read(reader, record, error);
        if (outcome == ReadOutcome::End) {
            break;
        }
        if (outcome == ReadOutcome::Failed) {
            reading.state = JournalState::Unreadable;
            return reading;
        }
        if (outcome == ReadOutcome::Damaged) {
            damaged = true;
            continue;
        }
        damageInside = damageInside || damaged;
        RecoveredFile& file = file_at(recovery, record.index);
        switch (record.type) {
        case RecordType::Header:
            // The folder's number on its volume: a volume mounted anew may not keep its own.
            reading.otherSource = reader.form == JournalForm::Bytes &&
                                  (record.identity.object != recovery.state->sourceFolder.object ||
                                   record.identity.objectHigh != recovery.state->sourceFolder.objectHigh);
            break;
        case RecordType::Staging:
            recovery.hasStaging[record.folder] = true;
            recovery.stagingName[record.folder] = record.name;
            break;
        case RecordType::Source:
            file.defined = true;
            file.source = record.name;
            file.identity = record.identity;
            file.size = record.size;
            file.route = record.route;
            file.archive = record.archive;
            break;
        case RecordType::Message:
            if (committed && reader.form == JournalForm::Hex) {
                MovedMessage* slot = reading.moved.push(kBatchFilesMax * 64);
                if (slot != nullptr) {
                    *slot = MovedMessage{record.index, -1, record.name, record.number, false};
                }
            } else {
                ++messagesPerFile[record.index];
            }
            break;
        case RecordType::Renamed: {
            afterCommitOnly = true;
            MovedMessage* slot = reading.moved.push(kBatchFilesMax * 64);
            if (slot != nullptr) {
                *slot = MovedMessage{record.index, record.ordinal, record.name, record.number, false};
            }
            break;
        }
        case RecordType::Copy:
            file.hasCopy = true;
            file.copy = record.name;
            file.copyIdentity = record.identity;
            break;
        case RecordType::Route:
            afterCommitOnly = true;
            file.route = record.route;
            break;
        case RecordType::Voided: file.voided = true; break;
        case RecordType::Told: file.told = true; break;
        case RecordType::Removing:
            afterCommitOnly = true;
            file.hasRemoving = true;
            file.removing = record.name;
            break;
        case RecordType::Commit: committed = true; break;
        }
    }
    for (int index = 0; index < recovery.files.count; ++index) {
        const RecoveredFile& file = recovery.files[index];
        // Messages of a file that neither a Source record nor its rollback names: its Source
        // record is among the damaged lines.
        reading.sourcesUnknown = reading.sourcesUnknown || (!file.defined && !file.voided && messagesPerFile[index] > 0);
    }
    if (!committed && !afterCommitOnly) {
        reading.state = JournalState::Uncommitted;  // whatever else it holds: it never began
    } else if (!committed || damageInside) {
        reading.state = JournalState::Damaged;
    } else {
        reading.state = JournalState::Committed;
    }
    return reading;
}

// The name a message's run gave it in the end: the one it was planned under, or the one a
// moved message's record tells.
void final_name_of(Reading& reading, const JournalRecord& record, int ordinal, EntryName& name, long& number)
{
    name = record.name;
    number = record.number;
    for (int entry = 0; entry < reading.moved.count; ++entry) {
        MovedMessage& moved = reading.moved[entry];
        if (moved.used || moved.index != record.index) {
            continue;
        }
        bool same = (moved.ordinal >= 0) ? moved.ordinal == ordinal
                                         : moved.number > record.number &&
                                               base_length_of(moved.name, moved.number) ==
                                                   base_length_of(record.name, record.number) &&
                                               std::memcmp(moved.name.text, record.name.text,
                                                           static_cast<std::size_t>(base_length_of(record.name, record.number))) == 0;
        if (same) {
            moved.used = true;
            name = moved.name;
            number = moved.number;
            return;
        }
    }
}

// --- Its messages finished ---

// Whether a committed journal's message can be finished: its file staged as written, or gone
// from its standing staging folder (renamed before the crash: a program may have taken it
// since), or, with no staging folder standing, found under a final name of its base.
bool message_findable(Recovery& recovery, const JournalRecord& record, const EntryName& name, long number)
{
    EntryName staged;
    (void)staged_name_of(record.name, staged);  // every message name ends in ".xml"
    FileIdentity found;
    if (folder_is_held(recovery.staging[record.folder])) {
        if (!identity_at(recovery.staging[record.folder], staged.text, found).failed()) {
            return same_object(found, record.identity);  // another file under the staged name: nothing is guessed
        }
        return true;
    }
    int base = base_length_of(name, number);
    return stands_under(record.folder, NameForm::Message, name.text, base, number, record.identity, nullptr) ||
           stands_under(record.folder, NameForm::Message, name.text, base, 0, record.identity, nullptr);
}

// One message file of a committed journal: named, or given its name now.
void recover_message(Recovery& recovery, const JournalRecord& record, const EntryName& name, long number)
{
    RecoveredFile& file = file_at(recovery, record.index);
    if (file.voided) {
        // A rollback the interruption cut: a file of this delivery under its final name goes
        // (the staged ones go with their staging folder).
        FileIdentity named;
        for (const EntryName* candidate : {&record.name, &name}) {
            if (!identity_at(held(record.folder), candidate->text, named).failed() && same_object(named, record.identity)) {
                (void)delete_at(held(record.folder), candidate->text);  // one that stays is the rollback's own leftover, told by no line
            }
        }
        return;
    }
    if (file.problem) {
        return;
    }
    EntryName staged;
    (void)staged_name_of(record.name, staged);  // every message name ends in ".xml"
    const HeldFolder& staging = recovery.staging[record.folder];
    FileIdentity found;
    bool isStaged = folder_is_held(staging) && !identity_at(staging, staged.text, found).failed();
    if (!isStaged) {
        // Named before the interruption: found under its name or, when that was taken
        // meanwhile, under a later one; or taken from its folder since, when its staging
        // folder stands and no longer holds it.
        EntryName where = name;
        int base = base_length_of(name, number);
        if (!folder_is_held(staging) &&
            !stands_under(record.folder, NameForm::Message, name.text, base, number, record.identity, &where) &&
            !stands_under(record.folder, NameForm::Message, name.text, base, 0, record.identity, &where)) {
            recovery_problem(recovery, file);  // neither staged nor named: what the journal promised cannot be kept
            return;
        }
        if (!file.told || number != record.number) {
            recovery_header(recovery, file);
            tell_message_line(record.folder, where.text);
        }
        return;
    }
    int base = base_length_of(record.name, record.number);
    TakenName taken = take_free_name(staging, staged.text, record.identity, held(record.folder), NameForm::Message,
                                     record.name.text, base, number, TakeCheck::Before);
    if (taken.outcome == TakeOutcome::Taken) {
        if (!file.told || taken.number != record.number) {
            recovery_header(recovery, file);
            tell_message_line(record.folder, taken.name.text);
        }
        return;
    }
    if (taken.outcome == TakeOutcome::Failed) {
        recovery_header(recovery, file);
        tell_failure(failure_of(ResultCode::OpenError, taken.error, FileOpenFailed));
    }
    recovery_problem(recovery, file);  // another file under the staged name, or no name to be had
}

// --- The journal finished, undone or kept ---

void release_staging(Recovery& recovery)
{
    for (HeldFolder& staging : recovery.staging) {
        release_folder(staging);
    }
}

// The journal's staging folders, held while it is finished: each a folder of the run's own
// that no live run holds.
void hold_staging(Recovery& recovery)
{
    for (int folder = 0; folder < FolderCount; ++folder) {
        bool busy = false;
        if (recovery.hasStaging[folder]) {
            (void)hold_leftover_staging(recovery.staging[folder], static_cast<FolderId>(folder),
                                        recovery.stagingName[folder].text, busy);  // one that is gone or not the run's own holds nothing
        }
    }
}

// Kept for a person: its sources are not delivered again while it stands, its staging folders
// stay; told with the journal's path.
void keep(Recovery& recovery, const Reading& reading, bool tell, ResultCode& firstFileFailure)
{
    DeliveryState& state = *recovery.state;
    bool anySource = false;
    for (int index = 0; index < recovery.files.count; ++index) {
        const RecoveredFile& file = recovery.files[index];
        if (file.defined && !file.voided) {
            KeptSource* slot = state.keptSources.push(1 << 24);
            if (slot != nullptr) {
                *slot = KeptSource{file.identity, recovery.number};
            }
            anySource = true;
        }
    }
    if (reading.sourcesUnknown ||
        (!anySource && (reading.state == JournalState::Damaged || reading.state == JournalState::Unreadable))) {
        state.holdingJournal = recovery.number;  // its sources cannot all be told: every one waits
    }
    for (int folder = 0; folder < FolderCount; ++folder) {
        if (recovery.hasStaging[folder]) {
            SparedFolder* slot = state.spared.push(1 << 20);
            if (slot != nullptr) {
                *slot = SparedFolder{static_cast<FolderId>(folder), recovery.stagingName[folder]};
            }
        }
    }
    release_staging(recovery);
    if (tell) {
        report_message(messageText[JournalKept], shown_path(SourceArchiveFolder, recovery.journal.text).text,
                       Indent::FlushLeft, DetailPlace::SameLine);
        report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    }
    if (firstFileFailure == ResultCode::Ok) {
        firstFileFailure = ResultCode::IoError;
    }
}

// Whether everything the committed journal names can be finished: each message staged or
// named, each source as it was or archived. Nothing is done unless everything can be.
bool everything_findable(Recovery& recovery, JournalReader& reader, Reading& reading)
{
    if (journal_reader_seek(reader, 0).failed()) {
        return false;
    }
    int ordinals[kBatchFilesMax] = {};
    JournalRecord record{};
    SysError error;
    for (;;) {
        ReadOutcome outcome = journal_read(reader, record, error);
        if (outcome == ReadOutcome::End || outcome == ReadOutcome::Damaged) {
            break;
        }
        if (outcome == ReadOutcome::Failed) {
            return false;
        }
        if (record.type == RecordType::Commit) {
            break;
        }
        if (record.type != RecordType::Message) {
            continue;
        }
        RecoveredFile& file = file_at(recovery, record.index);
        int ordinal = ordinals[record.index]++;
        if (file.voided) {
            continue;
        }
        EntryName name;
        long number = 0;
        final_name_of(reading, record, ordinal, name, number);
        if (!file.defined || !message_findable(recovery, record, name, number)) {
            return false;
        }
    }
    for (int entry = 0; entry < reading.moved.count; ++entry) {
        reading.moved[entry].used = false;  // looked up again as the messages are finished
    }
    for (int index = 0; index < recovery.files.count; ++index) {
        RecoveredFile& file = recovery.files[index];
        if (file.defined && !file.voided && !route_of(file.route).findable(recovery, file)) {
            return false;
        }
    }
    return true;
}

void finish_file(Recovery& recovery, RecoveredFile& file)
{
    if (file.finished) {
        return;
    }
    file.finished = true;
    if (file.defined && !file.voided && !file.problem) {
        route_of(file.route).recover(recovery, file);
    }
    if (file.headerTold) {
        report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    }
}

// The messages in the journal's order, which is the files' order: each file's messages, then
// its archive step, so that its lines stand together.
void finish_all(Recovery& recovery, JournalReader& reader, Reading& reading)
{
    bool readable = !journal_reader_seek(reader, 0).failed();
    int ordinals[kBatchFilesMax] = {};
    JournalRecord record{};
    SysError error;
    int working = -1;
    while (readable) {
        ReadOutcome outcome = journal_read(reader, record, error);
        if (outcome != ReadOutcome::Record || record.type == RecordType::Commit) {
            break;
        }
        if (record.type != RecordType::Message) {
            continue;
        }
        if (working >= 0 && working != record.index) {
            finish_file(recovery, file_at(recovery, working));
        }
        working = record.index;
        int ordinal = ordinals[record.index]++;
        EntryName name;
        long number = 0;
        final_name_of(reading, record, ordinal, name, number);
        recover_message(recovery, record, name, number);
    }
    for (int index = 0; index < recovery.files.count; ++index) {
        finish_file(recovery, recovery.files[index]);
    }
}

}  // namespace

// --- The lines of the finishing ---

void recovery_header(Recovery& recovery, RecoveredFile& file)
{
    (void)recovery;
    if (!file.headerTold) {
        report_message(messageText[Processing], shown_path(SourceFolder, file.source.text).text, Indent::FlushLeft,
                       DetailPlace::SameLine);
        file.headerTold = true;
    }
}

void recovery_problem(Recovery& recovery, RecoveredFile& file)
{
    if (file.problem) {
        return;
    }
    recovery_header(recovery, file);
    report_message(messageText[JournalKept], shown_path(SourceArchiveFolder, recovery.journal.text).text,
                   Indent::Indented, DetailPlace::SameLine);
    file.problem = true;
}

void recovery_archived(Recovery& recovery, RecoveredFile& file, const EntryName& name)
{
    if (!file.told || std::strcmp(name.text, file.archive.text) != 0) {
        recovery_header(recovery, file);
        report_message(messageText[Archiving], shown_path(SourceArchiveFolder, name.text).text, Indent::FlushLeft,
                       DetailPlace::SameLine);
    }
}

// --- Where a crashed run's files stand ---

bool source_as_journaled(Recovery& recovery, const RecoveredFile& file)
{
    FileIdentity found;
    if (identity_at(held(SourceFolder), file.source.text, found).failed() || !same_object(found, file.identity)) {
        return false;
    }
    FileStream& source = recovery.state->source;
    if (open_source_at(source, held(SourceFolder), file.source.text).failed()) {
        return false;
    }
    std::int64_t size = -1;
    bool same = !stream_size(source, size).failed() && size == file.size;
    (void)stream_close(source);  // only read
    return same;
}

bool stands_under(FolderId folder, NameForm form, const char* base, int baseLength, long number,
                  const FileIdentity& identity, EntryName* where)
{
    for (long candidate = number; candidate <= kNameNumberMax; ++candidate) {
        EntryName name;
        if (!name_candidate(form, base, baseLength, candidate, name)) {
            return false;
        }
        FileIdentity found;
        if (identity_at(held(folder), name.text, found).failed()) {
            return false;  // the first name that is free: the file is under none
        }
        if (same_object(found, identity)) {
            if (where != nullptr) {
                *where = name;
            }
            return true;
        }
    }
    return false;
}

void recover_journal(DeliveryState& state, unsigned long number, const EntryName& name, ResultCode& firstFileFailure)
{
    static Recovery recovery;  // its held folders are too large for the stack
    release_staging(recovery);
    recovery.files.clear();
    recovery.state = &state;
    recovery.number = number;
    recovery.journal = name;
    for (int folder = 0; folder < FolderCount; ++folder) {
        recovery.hasStaging[folder] = false;
    }
    JournalReader& reader = state.reader;
    Reading reading;
    if (journal_reader_open(reader, held(SourceArchiveFolder), name.text).failed()) {
        reading.state = JournalState::Unreadable;
        keep(recovery, reading, true, firstFileFailure);
        return;
    }
    // The file opened is the one trusted, and no live run holds it.
    Ownership ownership;
    if (stream_ownership(reader.stream, ownership).failed() || ownership.type != EntryType::File ||
        !is_own_entry(ownership)) {
        journal_reader_close(reader);
        report_message(messageText[UntrustedOwnFile], shown_path(SourceArchiveFolder, name.text).text,
                       Indent::FlushLeft, DetailPlace::SameLine);
        return;
    }
    if (lock_stream(reader.stream, false).outcome == LockOutcome::Busy) {
        journal_reader_close(reader);
        return;  // a live run's: it finishes its own batch
    }
    reading = read_journal(recovery, reader);
    if (reading.otherSource) {
        // A run of another source folder that shares this archive folder: its own runs
        // finish it, where its sources are.
        journal_reader_close(reader);
        std::free(reading.moved.items);
        return;
    }
    if (reading.state == JournalState::Uncommitted) {
        // A batch that never committed: nothing of it got a final name, its sources are where
        // they were, and the next search delivers them.
        hold_staging(recovery);
        for (int folder = 0; folder < FolderCount; ++folder) {
            if (folder_is_held(recovery.staging[folder])) {
                remove_held_staging(recovery.staging[folder], static_cast<FolderId>(folder),
                                    recovery.stagingName[folder].text);
            }
        }
        (void)delete_at(held(SourceArchiveFolder), name.text);  // one that stays is read again by the next run
        journal_reader_close(reader);
        std::free(reading.moved.items);
        return;
    }
    if (reading.state != JournalState::Committed) {
        journal_reader_close(reader);
        keep(recovery, reading, true, firstFileFailure);
        std::free(reading.moved.items);
        return;
    }
    hold_staging(recovery);
    if (!everything_findable(recovery, reader, reading)) {
        journal_reader_close(reader);
        keep(recovery, reading, true, firstFileFailure);
        std::free(reading.moved.items);
        return;
    }
    finish_all(recovery, reader, reading);
    bool problem = false;
    for (int index = 0; index < recovery.files.count; ++index) {
        problem = problem || recovery.files[index].problem;
    }
    // The entries of every folder the finishing changed, on stable storage before the journal goes.
    for (int folder = 0; folder < FolderCount; ++folder) {
        if ((recovery.hasStaging[folder] || folder == SourceFolder || folder == SourceArchiveFolder) &&
            sync_folder(held(static_cast<FolderId>(folder))).outcome == SyncOutcome::Failed) {
            problem = true;  // not known to last: the journal stays, and the next run finds it done
        }
    }
    if (problem) {
        journal_reader_close(reader);
        keep(recovery, reading, false, firstFileFailure);
        std::free(reading.moved.items);
        return;
    }
    for (int folder = 0; folder < FolderCount; ++folder) {
        if (folder_is_held(recovery.staging[folder])) {
            remove_held_staging(recovery.staging[folder], static_cast<FolderId>(folder), recovery.stagingName[folder].text);
        }
    }
    (void)delete_at(held(SourceArchiveFolder), name.text);  // one that stays is found done by the next run
    journal_reader_close(reader);
    std::free(reading.moved.items);
}
