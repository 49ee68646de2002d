// The delivery of material files: the files of a batch written under names of the tool's
// own form, committed all at once with one flush per file system and a journal, or deleted
// again when anything of theirs fails; the journals of a crashed run finished by the next.
//
// A material file's message files are written into the run's staging folder inside their
// own folder, each under its final name with ".tmp" for ".xml": the staging folder holds
// the run's planned names, so that no two messages plan one name, and none of its files
// ends in ".xml". The archive copy, where the archive folder lies on another volume, is
// written into the staging folder of the archive folder.
#include "split/delivery.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "split/journal.h"
#include "split/output_names.h"

namespace {

// --- Bounds of a batch ---
//
// A batch ends when it holds kBatchFilesMax files or kBatchBytesMax bytes of message files
// and archive copies, when kBatchMilliseconds have passed since its first file, before a file
// larger than kSmallFileBytes (which then starts a batch of its own), and at the end of each
// pattern. A crash re-does at most one batch; memory stays flat whatever the batch holds.
constexpr int kBatchFilesMax = 256;
constexpr std::int64_t kBatchBytesMax = std::int64_t{64} << 20;
constexpr std::int64_t kBatchMilliseconds = 1000;
constexpr std::int64_t kSmallFileBytes = std::int64_t{1} << 20;

// Message bytes kept in memory before they go to a file of their own: a message that fits
// is written once its name is known; a larger one goes to a file under a provisional name.
constexpr std::int64_t kMessageBufferSize = 256 * 1024;

// The names most recently planned, so that their lines are told without reading them back
// from the journal.
constexpr int kRecentNames = 4096;

// Lines kept for files that wait for an earlier file of their batch.
constexpr int kQueuedLinesMax = 16384;
constexpr std::size_t kQueuedTextMax = std::size_t{1} << 20;
constexpr int kLinesPerFileMax = 24;  // the most lines one file can add before it is told

constexpr int kArchiveSlot = kKindCount;  // the name memory's slot of the archive folder

HeldFolder& held(FolderId folder) { return runSettings.heldFolder[static_cast<std::size_t>(folder)]; }

// --- The staging folders ---

HeldFolder staging[FolderCount];
EntryName stagingName[FolderCount];
unsigned long stagingCounter = 0;
unsigned long provisionalCounter = 0;

// --- The files of the batch ---

enum class FileState : unsigned char {
    Splitting,  // being split now
    Waiting,    // split, its files written, waiting for the commit
    Complete,   // every line told: delivered, kept, passed over or rolled back
};

struct BatchFile {
    EntryName source;
    FileState state;
    FileIdentity identity;
    std::int64_t size;
    bool leaseHeld;
    std::int64_t changeStamp;  // its times of change when it was opened: what tells a writer no lease reveals
    ParkedFile parked;
    ArchiveRouteId route;
    EntryName archive;      // the archive name told
    long archiveNumber;
    EntryName archiveCopy;  // the copy's name in the archive staging folder (copy route)
    FileIdentity archiveCopyIdentity;
    bool hasArchiveCopy;
    std::int64_t journalFrom;  // where its first message record stands in the journal
    int messages;              // message files written
    int toldMessages;          // whose lines are told or queued
    int firstLine;             // its queued lines
    int lineCount;
    bool anythingTold;         // a "Kirjoitetaan " line of it was told or queued
    bool anythingCreated;      // a file was created for it: its rollback tells that it is gone
    bool toldNoted;            // the journal notes that its lines are written
    bool hasFailedFile;        // the file of the message that failed, still in the staging folder
    EntryName failedFile;
    FolderId failedFileFolder;
};

BatchFile batch[kBatchFilesMax];
int batchCount = 0;
std::int64_t batchBytes = 0;
std::int64_t batchStarted = 0;
bool batchCommitted = false;  // the journal's commit line is on stable storage: the batch is finished whatever comes

ArchiveRouteId chosenRoute = ArchiveRouteId::Copy;

BatchFile& current() { return batch[batchCount - 1]; }

// --- Lines ---

enum class QueuedKind : unsigned char { Line, Error, Path, Messages };

struct QueuedLine {
    int file;  // the batch index of the file it belongs to: a file's lines need not stand together
    QueuedKind kind;
    Indent indent;
    DetailPlace place;
    const char* text;  // a catalogue text: it outlives the queue
    std::size_t detailOffset;
    std::size_t detailLength;
    bool hasDetail;
    SysError error;
    int count;  // Messages: how many more of the file's messages
};

QueuedLine queued[kQueuedLinesMax];
int queuedCount = 0;
char queuedText[kQueuedTextMax];
std::size_t queuedTextUsed = 0;

// Whether the file at index tells its lines now: every earlier file of the batch is told.
bool is_live(int index)
{
    for (int earlier = 0; earlier < index; ++earlier) {
        if (batch[earlier].state != FileState::Complete || batch[earlier].lineCount > 0) {
            return false;
        }
    }
    return true;
}

bool queue_line(BatchFile& file, const QueuedLine& line, const char* detail, std::size_t detailLength)
{
    if (queuedCount == kQueuedLinesMax || queuedTextUsed + detailLength > kQueuedTextMax) {
        return false;  // cannot happen: a file is started only with room for its lines
    }
    QueuedLine& slot = queued[queuedCount++];
    slot = line;
    slot.file = static_cast<int>(&file - batch);
    slot.detailOffset = queuedTextUsed;
    slot.detailLength = detailLength;
    if (detail != nullptr) {
        std::memcpy(queuedText + queuedTextUsed, detail, detailLength);
        queuedTextUsed += detailLength;
    }
    if (file.lineCount == 0) {
        file.firstLine = queuedCount - 1;
    }
    ++file.lineCount;
    return true;
}

void line_of(BatchFile& file, int index, const char* text, const char* detail, Indent indent, DetailPlace place)
{
    if (is_live(index)) {
        report_message(text, detail, indent, place);
        return;
    }
    QueuedLine line{index, QueuedKind::Line, indent, place, text, 0, 0, detail != nullptr, kNoError, 0};
    (void)queue_line(file, line, detail, detail != nullptr ? std::strlen(detail) + 1 : 0);  // room was made sure of
}

void error_line_of(BatchFile& file, int index, SysError error, Indent indent)
{
    if (is_live(index)) {
        report_error(error, indent);
        return;
    }
    QueuedLine line{index, QueuedKind::Error, indent, DetailPlace::SameLine, nullptr, 0, 0, false, error, 0};
    (void)queue_line(file, line, nullptr, 0);  // room was made sure of
}

void path_line_of(BatchFile& file, int index, const ShownPath& path, Indent indent)
{
    if (is_live(index)) {
        report_message(path.text, nullptr, indent, DetailPlace::SameLine);
        return;
    }
    QueuedLine line{index, QueuedKind::Path, indent, DetailPlace::SameLine, nullptr, 0, 0, true, kNoError, 0};
    (void)queue_line(file, line, path.text, static_cast<std::size_t>(path.length) + 1);  // room was made sure of
}

// --- The names of the messages ---

struct RecentName {
    FolderId folder;
    EntryName name;
};

RecentName recent[kRecentNames];
int messageNumber = 0;  // messages planned in this batch so far

// The base a final name was made of, as it stands in the name: the name without its suffix.
int base_length_of(const EntryName& name, long number)
{
    int base = name.length - 4;
    char digits[8];
    int digitCount = (number > 0) ? std::snprintf(digits, sizeof(digits), "%ld", number) : 0;
    base -= digitCount;
    if (number > 0 && base > 0 && name.text[base - 1] == '_') {
        --base;
    }
    return std::max(base, 0);
}

// The line of one message file: "Kirjoitetaan " and its path.
void tell_message_line(FolderId folder, const char* name)
{
    ShownPath path = shown_path(folder, name);
    report_message(messageText[Writing], path.text, Indent::Indented, DetailPlace::SameLine);
}

// The batch's journal read back, open from the first read to the batch's end: the files of
// a batch are read one after another from one reader, whose buffer a seek inside it keeps.
bool batchReaderOpen = false;

bool hold_batch_reader()
{
    if (!batchReaderOpen) {
        batchReaderOpen = !journal_reader_open(held(SourceArchiveFolder), journal_current_name()).failed();
    }
    return batchReaderOpen;
}

void release_batch_reader()
{
    if (batchReaderOpen) {
        journal_reader_close();
        batchReaderOpen = false;
    }
}

// Reads the messages of file index from the journal, from its first on, and calls each
// with the record; stops early when each returns false. False when the journal cannot be read.
template <typename Each>
bool each_message(const BatchFile& file, int index, Each each)
{
    if (file.messages == 0) {
        return true;
    }
    if (journal_flush().failed() || !hold_batch_reader() || journal_reader_seek(file.journalFrom).failed()) {
        return false;
    }
    int seen = 0;
    JournalRecord record{};
    SysError error;
    while (seen < file.messages && journal_read(record, error) == ReadOutcome::Record) {
        if (record.type != RecordType::Message || record.index != index) {
            continue;
        }
        ++seen;
        if (!each(record, seen - 1)) {
            break;
        }
    }
    return seen == file.messages || !error.failed();
}

// The batch-wide number of the file's first message.
int firstMessageNumber[kBatchFilesMax];

// Tells the lines of the file's messages from told to count, from the recent names where
// they still are, else from the journal.
void tell_messages(BatchFile& file, int index, int from, int count)
{
    if (from >= count) {
        return;
    }
    int first = firstMessageNumber[index] + from;
    int last = firstMessageNumber[index] + count;
    if (messageNumber - first <= kRecentNames) {
        for (int number = first; number < last; ++number) {
            const RecentName& entry = recent[number % kRecentNames];
            tell_message_line(entry.folder, entry.name.text);
        }
        return;
    }
    (void)each_message(file, index, [&](const JournalRecord& record, int ordinal) {
        if (ordinal >= from) {
            tell_message_line(record.folder, record.name.text);
        }
        return ordinal + 1 < count;
    });  // a journal that cannot be read back leaves those lines untold; the files are as written
}

// Prints the queued lines of a file that has become the live one.
void flush_queued(BatchFile& file, int index)
{
    int told = 0;
    int left = file.lineCount;
    for (int line = file.firstLine; line < queuedCount && left > 0; ++line) {
        const QueuedLine& entry = queued[line];
        if (entry.file != index) {
            continue;  // a later file's line, queued before this file's last ones
        }
        --left;
        const char* detail = entry.hasDetail ? queuedText + entry.detailOffset : nullptr;
        switch (entry.kind) {
        case QueuedKind::Line: report_message(entry.text, detail, entry.indent, entry.place); break;
        case QueuedKind::Error: report_error(entry.error, entry.indent); break;
        case QueuedKind::Path: report_message(detail, nullptr, entry.indent, DetailPlace::SameLine); break;
        case QueuedKind::Messages:
            tell_messages(file, index, told, told + entry.count);
            told += entry.count;
            break;
        }
    }
    file.lineCount = 0;
}

// --- The message being written ---

enum class MessageFailure { None, Create, Write, Close, Query, NoName, Journal, Stopped };

struct MessageInWork {
    MessageKind kind;
    FolderId folder;
    unsigned char buffer[kMessageBufferSize];
    std::int64_t length;
    bool provisional;          // its bytes go to a file under a provisional name
    EntryName provisionalName;
    FileStream stream;
    MessageFailure failure;
    SysError error;
    SysError closeError;       // a close that failed after a failed write
    EntryName failedName;      // the name its failure line tells
    ShownPath failedBase;      // NoName: the path before its suffix
};

MessageInWork message;

// Whether the latest failure of ensure_staging was the journal's.
bool journalFailed = false;

SysError ensure_staging(FolderId folder)
{
    journalFailed = false;
    if (folder_is_held(staging[folder])) {
        return kNoError;
    }
    EntryName name = staging_folder_name(process_number(), ++stagingCounter);
    // Written down before the folder is made, so that a crash in between leaves nothing no
    // later run knows of.
    JournalRecord record{};
    record.type = RecordType::Staging;
    record.folder = folder;
    record.name = name;
    journal_append(record);
    SysError error = journal_flush();
    if (error.failed()) {
        journalFailed = true;
        return error;
    }
    HoldResult hold = hold_folder_at(staging[folder], held(folder), name.text, true);
    if (hold.outcome == HoldOutcome::NotAFolder) {
        return SysError{EEXIST};
    }
    if (hold.outcome == HoldOutcome::Failed) {
        return hold.error;
    }
    stagingName[folder] = name;
    return kNoError;
}

void fail_message(MessageFailure failure, SysError error)
{
    if (message.failure == MessageFailure::None) {
        message.failure = failure;
        message.error = error;
    }
}

// Moves the bytes so far into a file under a provisional name: the message is larger than
// the buffer.
void spill_message()
{
    SysError error = ensure_staging(message.folder);
    if (error.failed()) {
        fail_message(journalFailed ? MessageFailure::Journal : MessageFailure::Create, error);
        return;
    }
    char digits[24];
    (void)std::snprintf(digits, sizeof(digits), "~%lu", ++provisionalCounter);  // always fits
    (void)make_entry_name(message.provisionalName, digits, std::strlen(digits));
    CreateResult created = create_new_at(message.stream, staging[message.folder], digits);
    if (created.outcome != CreateOutcome::Created) {
        fail_message(MessageFailure::Create, created.error.failed() ? created.error : SysError{EEXIST});
        return;
    }
    message.provisional = true;
    current().anythingCreated = true;
    error = stream_write(message.stream, message.buffer, message.length);
    if (error.failed()) {
        fail_message(MessageFailure::Write, error);
    }
    message.length = 0;
}

bool target_begin(void*, MessageKind kind)
{
    message.kind = kind;
    message.folder = output_folder_of(kind);
    message.length = 0;
    message.provisional = false;
    message.failure = MessageFailure::None;
    message.error = kNoError;
    message.closeError = kNoError;
    if (stop_requested()) {
        message.failure = MessageFailure::Stopped;  // the run was asked to stop: no message more
        return false;
    }
    return true;
}

bool target_bytes(void*, const unsigned char* bytes, int count)
{
    if (message.failure != MessageFailure::None) {
        return false;
    }
    if (message.provisional) {
        SysError error = stream_write(message.stream, bytes, count);
        if (error.failed()) {
            fail_message(MessageFailure::Write, error);
            return false;
        }
        return true;
    }
    if (message.length + count > kMessageBufferSize) {
        spill_message();
        if (message.failure != MessageFailure::None) {
            return false;
        }
        return target_bytes(nullptr, bytes, count);
    }
    std::memcpy(message.buffer + message.length, bytes, static_cast<std::size_t>(count));
    message.length += count;
    batchBytes += count;
    return true;
}

void drop_provisional()
{
    if (stream_is_open(message.stream)) {
        SysError closed = stream_close(message.stream);
        if (message.failure == MessageFailure::Write && !message.closeError.failed()) {
            message.closeError = closed;  // a close that fails after a failed write is told too
        }
    }
    if (message.provisional) {
        // It goes with the others of its material file when that is rolled back.
        current().failedFile = message.provisionalName;
        current().failedFileFolder = message.folder;
        current().hasFailedFile = true;
        message.provisional = false;
    }
}

void target_abandon(void*)
{
    drop_provisional();
    message.length = 0;
}

// The file's bytes, its line end, on stable storage where each file is flushed on its own,
// closed; the identity of the file taken before.
SysError finish_message_file(FileStream& stream, FileIdentity& identity)
{
    constexpr unsigned char kLineEnd[2] = {'\r', '\n'};
    SysError error = stream_write(stream, kLineEnd, 2);
    if (!error.failed()) {
        error = stream_sync(stream);
    }
    if (error.failed()) {
        message.failure = MessageFailure::Write;
        message.closeError = stream_close(stream);  // told after the write failure when it fails too
        return error;
    }
    (void)stream_identity(stream, identity);  // without it a later run cannot verify a rename: it then keeps the journal
    error = stream_close(stream);
    if (error.failed()) {
        message.failure = MessageFailure::Close;
    }
    return error;
}

// The first free final name of the message's base: none taken in the folder, none planned
// in the staging folder. Creates the staged file (or gives the provisional one its staged
// name) and writes what is buffered: Free with the name's number, AllTaken, or Failed
// (message.failure tells how).
FreeOutcome plan_and_write(const char* base, int length, EntryName& finalName, long& number, FileIdentity& identity)
{
    int slot = kind_index(message.kind);
    bool fromListing = false;
    number = remembered_start(slot, NameForm::Message, base, length, fromListing);
    if (fromListing && number > first_number(NameForm::Message, length)) {
        // Checked before it is used: the name before it must still be taken.
        EntryName before;
        if (!name_candidate(NameForm::Message, base, length, number - 1, before) ||
            query_entry_at(held(message.folder), before.text).kind == EntryKind::None) {
            number = first_number(NameForm::Message, length);
        }
    }
    SysError error = ensure_staging(message.folder);
    if (error.failed()) {
        fail_message(journalFailed ? MessageFailure::Journal : MessageFailure::Create, error);
        (void)name_candidate(NameForm::Message, base, length, number, message.failedName);
        return FreeOutcome::Failed;
    }
    for (; number <= kNameNumberMax; ++number) {
        if (!name_candidate(NameForm::Message, base, length, number, finalName)) {
            continue;
        }
        QueryResult query = query_entry_at(held(message.folder), finalName.text);
        if (query.kind == EntryKind::Failed) {
            message.failedName = finalName;
            fail_message(MessageFailure::Query, query.error);
            return FreeOutcome::Failed;
        }
        if (query.kind != EntryKind::None) {
            continue;
        }
        EntryName staged;
        (void)staged_name_of(finalName, staged);  // every message name ends in ".xml"
        if (message.provisional) {
            RenameResult renamed =
                rename_at(staging[message.folder], message.provisionalName.text, staging[message.folder], staged.text);
            if (renamed.outcome == RenameOutcome::Exists) {
                continue;  // planned by an earlier message of the run
            }
            if (renamed.outcome != RenameOutcome::Renamed) {
                message.failedName = finalName;
                fail_message(MessageFailure::Create, renamed.error);
                return FreeOutcome::Failed;
            }
            message.provisional = false;
            error = finish_message_file(message.stream, identity);
        } else {
            static FileStream output;  // a stream holds its buffer: too large for the stack
            CreateResult created = create_new_at(output, staging[message.folder], staged.text);
            if (created.outcome == CreateOutcome::Exists) {
                continue;  // planned by an earlier message of the run
            }
            if (created.outcome == CreateOutcome::Failed) {
                message.failedName = finalName;
                fail_message(MessageFailure::Create, created.error);
                return FreeOutcome::Failed;
            }
            current().anythingCreated = true;
            error = stream_write(output, message.buffer, message.length);
            if (error.failed()) {
                message.failure = MessageFailure::Write;
                message.closeError = stream_close(output);  // told after the write failure when it fails too
            } else {
                error = finish_message_file(output, identity);
            }
        }
        if (error.failed()) {
            message.failedName = finalName;
            message.error = error;
            // It goes with the others of its material file when that is rolled back.
            current().failedFile = staged;
            current().failedFileFolder = message.folder;
            current().hasFailedFile = true;
            return FreeOutcome::Failed;
        }
        return FreeOutcome::Free;
    }
    return FreeOutcome::AllTaken;
}

// The name a failed message's line tells: the first free one, as far as the query tells.
void name_failed_message(const char* base, int length)
{
    if (message.failedName.length > 0) {
        return;
    }
    FreeName free = find_free_name(held(message.folder), NameForm::Message, base, length,
                                   first_number(NameForm::Message, length));
    if (free.outcome == FreeOutcome::Free) {
        message.failedName = free.name;
    } else {
        (void)name_candidate(NameForm::Message, base, length, first_number(NameForm::Message, length),
                             message.failedName);
    }
}

bool target_end(void*, const char* namePart, int length)
{
    BatchFile& file = current();
    message.failedName.length = 0;
    if (message.failure != MessageFailure::None) {
        drop_provisional();
        name_failed_message(namePart, length);
        return false;
    }
    EntryName finalName;
    FileIdentity identity;
    long number = 0;
    FreeOutcome planned = plan_and_write(namePart, length, finalName, number, identity);
    if (planned == FreeOutcome::Failed) {
        drop_provisional();
        if (message.failedName.length == 0) {
            name_failed_message(namePart, length);
        }
        return false;
    }
    if (planned == FreeOutcome::AllTaken) {
        drop_provisional();
        message.failure = MessageFailure::NoName;
        char base[kOutputNameMax + 1];
        std::memcpy(base, namePart, static_cast<std::size_t>(length));
        base[length] = '\0';
        message.failedBase = shown_path(message.folder, base);
        return false;
    }
    remember_taken_below(kind_index(message.kind), namePart, length, number + 1);
    JournalRecord record{};
    record.type = RecordType::Message;
    record.index = batchCount - 1;
    record.folder = message.folder;
    record.name = finalName;
    record.number = number;
    record.identity = identity;
    if (file.messages == 0) {
        file.journalFrom = journal_offset();
        firstMessageNumber[batchCount - 1] = messageNumber;
    }
    journal_append(record);
    recent[messageNumber % kRecentNames] = RecentName{message.folder, finalName};
    ++messageNumber;
    ++file.messages;
    batchBytes += 2;
    return true;
}

void target_tell(void*, int count)
{
    int index = batchCount - 1;
    BatchFile& file = batch[index];
    if (count <= file.toldMessages) {
        return;
    }
    if (is_live(index)) {
        tell_messages(file, index, file.toldMessages, count);
    } else {
        QueuedLine line{index, QueuedKind::Messages, Indent::Indented, DetailPlace::SameLine, nullptr, 0, 0, false, kNoError,
                        count - file.toldMessages};
        (void)queue_line(file, line, nullptr, 0);  // room was made sure of
    }
    file.toldMessages = count;
    file.anythingTold = true;
}

const SplitTarget kTarget = {nullptr, target_begin, target_bytes, target_end, target_abandon, target_tell};

// The lines of a message that failed, after the lines of the messages before it.
ResultCode report_message_failure(BatchFile& file, int index)
{
    switch (message.failure) {
    case MessageFailure::NoName:
        line_of(file, index, messageText[NoUniqueName], nullptr, Indent::Indented, DetailPlace::SameLine);
        path_line_of(file, index, message.failedBase, Indent::Indented);
        return ResultCode::NameError;
    case MessageFailure::Create:
    case MessageFailure::Query: {
        ShownPath path = shown_path(message.folder, message.failedName.text);
        line_of(file, index, messageText[Writing], path.text, Indent::Indented, DetailPlace::SameLine);
        file.anythingTold = true;
        error_line_of(file, index, message.error, Indent::Indented);
        line_of(file, index, messageText[FileOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        return ResultCode::OpenError;
    }
    case MessageFailure::Journal:
        error_line_of(file, index, message.error, Indent::Indented);
        line_of(file, index, messageText[FileWriteFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        path_line_of(file, index, shown_path(SourceArchiveFolder, journal_current_name()), Indent::Indented);
        return ResultCode::IoError;
    case MessageFailure::Write:
    case MessageFailure::Close: {
        ShownPath path = shown_path(message.folder, message.failedName.text);
        line_of(file, index, messageText[Writing], path.text, Indent::Indented, DetailPlace::SameLine);
        file.anythingTold = true;
        error_line_of(file, index, message.error, Indent::Indented);
        line_of(file, index, messageText[message.failure == MessageFailure::Close ? FileCloseFailed : FileWriteFailed],
                nullptr, Indent::Indented, DetailPlace::SameLine);
        if (message.closeError.failed()) {
            error_line_of(file, index, message.closeError, Indent::Indented);
            line_of(file, index, messageText[FileCloseFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        }
        return ResultCode::IoError;
    }
    case MessageFailure::None:
    case MessageFailure::Stopped: break;  // a stop tells its own lines
    }
    return ResultCode::IoError;
}

// The path a line shows for an entry of a staging folder: the folder's text, the staging
// folder's name and the entry's.
ShownPath shown_staged(FolderId folder, const char* name)
{
    ShownPath path = shown_path(folder, stagingName[folder].text);
    std::size_t length = std::strlen(name);
    if (static_cast<std::size_t>(path.length) + 1 + length < static_cast<std::size_t>(kShownPathRoom)) {
        path.text[path.length++] = kFolderTextSeparatorShown;
        std::memcpy(path.text + path.length, name, length + 1);
        path.length += static_cast<int>(length);
    }
    return path;
}

// --- Rolling back ---

// Deletes every file written for the material file, under the names it has now (named: its
// final names), tells so in one line or each deletion that failed in its own lines, and
// notes in the journal that nothing of it is to be finished.
void roll_back(BatchFile& file, int index, bool named)
{
    JournalRecord voided{};
    voided.type = RecordType::Voided;
    voided.index = index;
    if (named) {
        // After the commit a later run would finish the file's delivery: the note that it is
        // rolled back instead comes first, on stable storage, and that run finishes the
        // rollback when this one cannot.
        journal_append(voided);
        (void)journal_sync();
        (void)sync_volume(held(SourceArchiveFolder));  // a note that is lost makes a later run keep the journal for a person
    }
    bool allDeleted = true;
    auto delete_one = [&](const HeldFolder& folder, FolderId shownFolder, const char* name) {
        SysError error = delete_at(folder, name);
        if (error.failed() && error.number != ENOENT) {
            error_line_of(file, index, error, Indent::Indented);
            line_of(file, index, messageText[FileDeleteFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
            bool staged = &folder == &staging[shownFolder];
            path_line_of(file, index, staged ? shown_staged(shownFolder, name) : shown_path(shownFolder, name),
                         Indent::Indented);
            allDeleted = false;
        }
    };
    (void)each_message(file, index, [&](const JournalRecord& record, int) {
        EntryName staged;
        (void)staged_name_of(record.name, staged);  // every message name ends in ".xml"
        FileIdentity named_;
        // A final name is deleted only when it holds the file written: one that another program
        // took before the rename went to the next number stays untouched.
        if (named && !identity_at(held(record.folder), record.name.text, named_).failed() &&
            same_identity(named_, record.identity)) {
            delete_one(held(record.folder), record.folder, record.name.text);
        } else {
            delete_one(staging[record.folder], record.folder, staged.text);
        }
        return true;
    });  // a journal that cannot be read: what it named stays under names no program takes
    if (file.hasFailedFile) {
        delete_one(staging[file.failedFileFolder], file.failedFileFolder, file.failedFile.text);
        file.hasFailedFile = false;
    }
    if (file.hasArchiveCopy) {
        if (named) {
            delete_one(held(SourceArchiveFolder), SourceArchiveFolder, file.archive.text);
        } else {
            delete_one(staging[SourceArchiveFolder], SourceArchiveFolder, file.archiveCopy.text);
        }
        file.hasArchiveCopy = false;
    }
    if (allDeleted && file.anythingTold && file.anythingCreated) {
        line_of(file, index, messageText[DeliveredFilesRemoved], nullptr, Indent::Indented, DetailPlace::SameLine);
    }
    if (!named) {
        journal_append(voided);
    }
    file.messages = 0;
    forget_taken_names();  // the names of the deleted files are free again
}

void close_source(BatchFile& file)
{
    close_parked(file.parked);  // only read; closing gives up the lease
}

// --- Archiving ---

// The archive name the source gets: the first free one (told), or a failure told with the
// lines of an archive file that cannot be made.
ResultCode plan_archive_name(BatchFile& file, int index, long first)
{
    bool fromListing = false;
    long start = std::max(first, remembered_start(kArchiveSlot, NameForm::Archive, file.source.text,
                                                  file.source.length, fromListing));
    if (fromListing && start > first && first == 0) {
        EntryName before;
        if (!name_candidate(NameForm::Archive, file.source.text, file.source.length, start - 1, before) ||
            query_entry_at(held(SourceArchiveFolder), before.text).kind == EntryKind::None) {
            start = first;
        }
    }
    FreeName free = find_free_name(held(SourceArchiveFolder), NameForm::Archive, file.source.text,
                                   file.source.length, start);
    if (free.outcome == FreeOutcome::AllTaken) {
        line_of(file, index, messageText[NoUniqueName], nullptr, Indent::Indented, DetailPlace::SameLine);
        path_line_of(file, index, shown_path(SourceArchiveFolder, file.source.text), Indent::Indented);
        return ResultCode::NameError;
    }
    if (free.outcome == FreeOutcome::Failed) {
        ShownPath path = shown_path(SourceArchiveFolder, free.name.length > 0 ? free.name.text : file.source.text);
        line_of(file, index, messageText[Archiving], path.text, Indent::FlushLeft, DetailPlace::SameLine);
        error_line_of(file, index, free.error, Indent::Indented);
        line_of(file, index, messageText[FileOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        path_line_of(file, index, path, Indent::Indented);
        return ResultCode::OpenError;
    }
    file.archive = free.name;
    file.archiveNumber = free.number;
    remember_taken_below(kArchiveSlot, file.source.text, file.source.length, free.number + 1);
    ShownPath path = shown_path(SourceArchiveFolder, free.name.text);
    line_of(file, index, messageText[Archiving], path.text, Indent::FlushLeft, DetailPlace::SameLine);
    return ResultCode::Ok;
}

// The lines of an archive file that could not be written: the cause, the program's line and
// the archive path.
ResultCode report_archive_write(BatchFile& file, int index, SysError error, MessageId line)
{
    error_line_of(file, index, error, Indent::Indented);
    line_of(file, index, messageText[static_cast<std::size_t>(line)], nullptr, Indent::Indented, DetailPlace::SameLine);
    if (line != FileReadFailed) {
        path_line_of(file, index, shown_path(SourceArchiveFolder, file.archive.text), Indent::Indented);
    }
    return ResultCode::IoError;
}

// The copy route's first half: the source's bytes copied into the archive staging folder.
ResultCode copy_into_staging(BatchFile& file, int index, FileStream& source)
{
    SysError error = ensure_staging(SourceArchiveFolder);
    char digits[24];
    (void)std::snprintf(digits, sizeof(digits), "~%lu", ++provisionalCounter);  // always fits
    (void)make_entry_name(file.archiveCopy, digits, std::strlen(digits));
    static FileStream copy;  // a stream holds its buffer: too large for the stack
    CreateResult created{CreateOutcome::Failed, error};
    if (!error.failed()) {
        created = create_new_at(copy, staging[SourceArchiveFolder], digits);
    }
    if (created.outcome != CreateOutcome::Created) {
        error_line_of(file, index, created.error.failed() ? created.error : SysError{EEXIST}, Indent::Indented);
        line_of(file, index, messageText[FileOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        path_line_of(file, index, shown_path(SourceArchiveFolder, file.archive.text), Indent::Indented);
        return ResultCode::OpenError;
    }
    file.hasArchiveCopy = true;
    file.anythingCreated = true;
    ResultCode code = ResultCode::Ok;
    error = stream_seek(source, 0);
    if (error.failed()) {
        error_line_of(file, index, error, Indent::Indented);
        code = ResultCode::IoError;
    }
    if (code == ResultCode::Ok) {
        CopyResult copied = stream_copy(source, copy, file.size);
        if (copied.outcome == CopyOutcome::Copied) {
            error = stream_sync(copy);
            if (error.failed()) {
                copied = {CopyOutcome::WriteFailed, error};
            }
        }
        if (copied.outcome == CopyOutcome::ReadShort) {
            code = report_archive_write(file, index, copied.error, FileReadFailed);
        } else if (copied.outcome == CopyOutcome::WriteFailed) {
            code = report_archive_write(file, index, copied.error, FileWriteFailed);
        }
    }
    (void)stream_identity(copy, file.archiveCopyIdentity);  // without it a later run keeps the journal for a person
    error = stream_close(copy);
    if (error.failed()) {
        code = report_archive_write(file, index, error, FileCloseFailed);
    }
    batchBytes += file.size;
    if (code == ResultCode::Ok) {
        JournalRecord record{};
        record.type = RecordType::Copy;
        record.index = index;
        record.name = file.archiveCopy;
        record.identity = file.archiveCopyIdentity;
        journal_append(record);
    }
    return code;
}

// --- The batch ---

bool batch_has_room_for(std::int64_t listedSize)
{
    if (batchCount == 0) {
        return true;
    }
    return batchCount < kBatchFilesMax && batchBytes + listedSize <= kBatchBytesMax &&
           listedSize <= kSmallFileBytes && clock_milliseconds() - batchStarted < kBatchMilliseconds &&
           queuedCount + kLinesPerFileMax <= kQueuedLinesMax &&
           queuedTextUsed + kLinesPerFileMax * kShownPathRoom <= kQueuedTextMax && !stop_requested();
}

void reset_batch()
{
    release_batch_reader();
    batchCount = 0;
    batchBytes = 0;
    queuedCount = 0;
    queuedTextUsed = 0;
    messageNumber = 0;
    batchCommitted = false;
}

// --- The checks before a source leaves ---

// The lines of a source that is no longer the file that was split.
void report_changed(BatchFile& file, int index)
{
    line_of(file, index, messageText[SourceChanged], nullptr, Indent::Indented, DetailPlace::SameLine);
    path_line_of(file, index, shown_path(SourceFolder, file.source.text), Indent::Indented);
}

// A file that grew or shrank since it was opened, or that a writer opened meanwhile, is still
// being written: archiving it would lose what its messages do not hold. Without a lease, a
// file written since it was opened (even at the same size) is too. A name that names another
// file now names a new delivery, not the one split. What cannot be told counts as changed:
// the source then stays, and a later run delivers it again.
bool source_unchanged(const BatchFile& file)
{
    std::int64_t size = -1;
    std::int64_t stamp = 0;
    FileIdentity named;
    return !parked_size(file.parked, size).failed() && size == file.size &&
           (file.leaseHeld ? !parked_lease_broken(file.parked)
                           : !parked_change_stamp(file.parked, stamp).failed() && stamp == file.changeStamp) &&
           !identity_at(held(SourceFolder), file.source.text, named).failed() && same_identity(named, file.identity);
}

// --- The routes to the archive ---

ResultCode copy_into_staging(BatchFile& file, int index, FileStream& source);

// The archive name taken since it was planned: the next free one, told on a line of its own.
ResultCode next_archive_name(BatchFile& file, int index) { return plan_archive_name(file, index, file.archiveNumber + 1); }

ResultCode move_by_copy(BatchFile& file, int index);

// The rename route: the source itself becomes the archive copy, renamed into the archive
// folder on its own volume, never replacing an entry, and checked to be the file split. A
// rename the system refuses for any reason but a taken name takes the copy route instead:
// the rename is a shortcut, never a failure of its own.
ResultCode move_by_rename(BatchFile& file, int index)
{
    for (;;) {
        RenameResult renamed = rename_at(held(SourceFolder), file.source.text, held(SourceArchiveFolder), file.archive.text);
        if (renamed.outcome == RenameOutcome::Exists) {
            ResultCode code = next_archive_name(file, index);
            if (code != ResultCode::Ok) {
                return code;
            }
            continue;
        }
        if (renamed.outcome != RenameOutcome::Renamed) {
            break;
        }
        // A file renamed onto the source's name in the moment before would have been
        // archived unsplit: it goes back under its name, and the source counts as changed.
        FileIdentity archived;
        if (identity_at(held(SourceArchiveFolder), file.archive.text, archived).failed() ||
            !same_identity(archived, file.identity)) {
            (void)rename_at(held(SourceArchiveFolder), file.archive.text, held(SourceFolder), file.source.text);  // what cannot go back stays in the archive, whole
            report_changed(file, index);
            return ResultCode::IoError;
        }
        return ResultCode::Ok;
    }
    // The copy route from here: the bytes are copied now, put on stable storage with the
    // journal's note of it, and the copy takes the archive name.
    static FileStream source;  // a stream holds its buffer: too large for the stack
    unpark_stream(file.parked, source);
    file.route = ArchiveRouteId::Copy;
    ResultCode code = copy_into_staging(file, index, source);
    park_stream(source, file.parked);
    if (code != ResultCode::Ok) {
        return code;
    }
    JournalRecord route{};
    route.type = RecordType::Route;
    route.index = index;
    route.route = ArchiveRouteId::Copy;
    journal_append(route);
    SysError error = journal_sync();
    SyncResult synced = sync_volume(held(SourceArchiveFolder));
    if (!error.failed() && synced.outcome == SyncOutcome::Failed) {
        error = synced.error;
    }
    if (error.failed()) {
        return report_archive_write(file, index, error, FileWriteFailed);
    }
    return move_by_copy(file, index);
}

// The copy route: the archive copy takes its archive name; the source is renamed to a name
// of the tool's form in its own folder, never replacing an entry, checked to be the file
// split, and deleted. Nothing is deleted by a name that someone else may have given a new
// file meanwhile.
ResultCode move_by_copy(BatchFile& file, int index)
{
    for (;;) {
        RenameResult renamed =
            rename_at(staging[SourceArchiveFolder], file.archiveCopy.text, held(SourceArchiveFolder), file.archive.text);
        if (renamed.outcome == RenameOutcome::Renamed) {
            break;
        }
        if (renamed.outcome == RenameOutcome::Exists) {
            ResultCode code = next_archive_name(file, index);
            if (code != ResultCode::Ok) {
                return code;
            }
            continue;
        }
        error_line_of(file, index, renamed.error, Indent::Indented);
        line_of(file, index, messageText[FileOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        path_line_of(file, index, shown_path(SourceArchiveFolder, file.archive.text), Indent::Indented);
        return ResultCode::OpenError;
    }
    file.hasArchiveCopy = true;  // named now: a rollback deletes it under its archive name
    EntryName removing;
    RenameResult moved{RenameOutcome::Exists, kNoError};
    for (int attempt = 0; attempt < 1000 && moved.outcome == RenameOutcome::Exists; ++attempt) {
        removing = staging_folder_name(process_number(), ++stagingCounter);
        JournalRecord record{};
        record.type = RecordType::Removing;
        record.index = index;
        record.name = removing;
        journal_append(record);
        SysError error = journal_flush();
        if (error.failed()) {
            moved = {RenameOutcome::Failed, error};
            break;
        }
        moved = rename_at(held(SourceFolder), file.source.text, held(SourceFolder), removing.text);
    }
    auto report_delete_failure = [&](SysError error) {
        error_line_of(file, index, error, Indent::Indented);
        line_of(file, index, messageText[FileDeleteFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        path_line_of(file, index, shown_path(SourceFolder, file.source.text), Indent::Indented);
        return ResultCode::IoError;
    };
    if (moved.outcome != RenameOutcome::Renamed) {
        // An immutable source, or one its folder does not let go: it stays, and so does nothing of it.
        return report_delete_failure(moved.error);
    }
    FileIdentity renamedIdentity;
    if (identity_at(held(SourceFolder), removing.text, renamedIdentity).failed() ||
        !same_identity(renamedIdentity, file.identity)) {
        (void)rename_at(held(SourceFolder), removing.text, held(SourceFolder), file.source.text);  // the new file keeps its name; one that cannot stays under a name of the tool's form
        report_changed(file, index);
        return ResultCode::IoError;
    }
    SysError error = delete_at(held(SourceFolder), removing.text);
    if (error.failed()) {
        (void)rename_at(held(SourceFolder), removing.text, held(SourceFolder), file.source.text);  // back under its own name for the next run
        return report_delete_failure(error);
    }
    return ResultCode::Ok;
}

// The two routes, as rows: what the route does with the source before the commit, and how
// it moves the source into the archive after its messages have their final names.
struct ArchiveRoute {
    ResultCode (*prepare)(BatchFile& file, int index, FileStream& source);  // nullptr: nothing
    ResultCode (*move)(BatchFile& file, int index);
};

constexpr ArchiveRoute kRoutes[2] = {
    {nullptr, move_by_rename},           // ArchiveRouteId::Rename
    {copy_into_staging, move_by_copy},   // ArchiveRouteId::Copy
};

// --- Committing ---

// Gives the file's messages their final names: a name taken since it was planned (by
// another program: no two messages of the run plan one) gets the next free one, told like
// the first.
ResultCode name_messages(BatchFile& file, int index, bool tellEach)
{
    ResultCode code = ResultCode::Ok;
    bool readable = each_message(file, index, [&](const JournalRecord& record, int) {
        EntryName staged;
        (void)staged_name_of(record.name, staged);  // every message name ends in ".xml"
        EntryName finalName = record.name;
        long number = record.number;
        for (;;) {
            RenameResult renamed = rename_at(staging[record.folder], staged.text, held(record.folder), finalName.text);
            if (renamed.outcome == RenameOutcome::Failed && renamed.error.number == ENOENT && number == record.number &&
                query_entry_at(staging[record.folder], staged.text).kind == EntryKind::None) {
                return true;  // named already: the record of a name that went to the next number
            }
            if (renamed.outcome == RenameOutcome::Renamed) {
                if (tellEach || number != record.number) {
                    tell_message_line(record.folder, finalName.text);
                }
                if (number != record.number) {
                    // Written down, so that a rollback or a later run finds the file under it.
                    JournalRecord moved = record;
                    moved.name = finalName;
                    moved.number = number;
                    journal_append(moved);
                    ++file.messages;
                }
                return true;
            }
            if (renamed.outcome == RenameOutcome::Exists) {
                // The base as it stands in the name: the name without its suffix.
                FreeName free = find_free_name(held(record.folder), NameForm::Message, finalName.text,
                                               base_length_of(finalName, number), number + 1);
                if (free.outcome == FreeOutcome::Free) {
                    finalName = free.name;
                    number = free.number;
                    continue;
                }
                if (free.outcome == FreeOutcome::AllTaken) {
                    report_message(messageText[NoUniqueName], nullptr, Indent::Indented, DetailPlace::SameLine);
                    report_message(shown_path(record.folder, staged.text).text, nullptr, Indent::Indented, DetailPlace::SameLine);
                    code = ResultCode::NameError;
                    return false;
                }
                renamed.error = free.error;
            }
            // The final name cannot be had: a file of that name cannot be created.
            report_error(renamed.error, Indent::Indented);
            report_indented(messageText[FileOpenFailed]);
            report_message(shown_path(record.folder, finalName.text).text, nullptr, Indent::Indented, DetailPlace::SameLine);
            code = ResultCode::OpenError;
            return false;
        }
    });
    if (!readable && code == ResultCode::Ok) {
        code = ResultCode::IoError;
        report_indented(messageText[FileReadFailed]);
    }
    return code;
}

// The folders a batch wrote into, each once: its entries, or its volume.
int batch_folders(FolderId (&folders)[FolderCount], bool withSource)
{
    int count = 0;
    for (FolderId folder : kOutputFolders) {
        if (folder_is_held(staging[folder])) {
            folders[count++] = folder;
        }
    }
    folders[count++] = SourceArchiveFolder;
    if (withSource) {
        folders[count++] = SourceFolder;
    }
    return count;
}

// Flushes the volume of each of the folders, one flush per volume.
SysError sync_volumes(const FolderId* folders, int count)
{
    FileIdentity synced[FolderCount];
    int syncedCount = 0;
    for (int index = 0; index < count; ++index) {
        FileIdentity identity;
        bool known = !folder_identity(held(folders[index]), identity).failed();
        bool seen = false;
        for (int other = 0; known && other < syncedCount; ++other) {
            seen = seen || synced[other].volume == identity.volume;
        }
        if (seen) {
            continue;
        }
        SyncResult result = sync_volume(held(folders[index]));
        if (result.outcome == SyncOutcome::Failed) {
            return result.error;
        }
        if (known) {
            synced[syncedCount++] = identity;
        }
    }
    return kNoError;
}

void report_folder_write(FolderId folder, SysError error)
{
    report_error(error, Indent::Indented);
    report_indented(messageText[FileWriteFailed]);
    ShownPath path = shown_path(folder, "");
    report_message(path.text, nullptr, Indent::Indented, DetailPlace::SameLine);
}

// Tells the lines every file before index has left, in their order.
void tell_up_to(int index)
{
    for (int earlier = 0; earlier <= index && earlier < batchCount; ++earlier) {
        BatchFile& file = batch[earlier];
        if (file.lineCount > 0 && is_live(earlier)) {
            flush_queued(file, earlier);
        }
        if (earlier < index && file.state != FileState::Complete) {
            return;
        }
    }
}

// --- Finishing what a crashed run left ---

// The staging folders of journals kept for a person: the cleaning leaves them alone.
struct SparedFolder {
    FolderId folder;
    EntryName name;
};
SparedFolder spared[kJournalNamesMax * FolderCount];
int sparedCount = 0;

bool is_spared(FolderId folder, const char* name)
{
    for (int index = 0; index < sparedCount; ++index) {
        if (spared[index].folder == folder && std::strcmp(spared[index].name.text, name) == 0) {
            return true;
        }
    }
    return false;
}

// Deletes what a staging folder of the tool's own holds, and the folder. Failures are not
// told: a leftover is no message, and a later run tries again.
void remove_staging_folder(FolderId folder, const char* name)
{
    static HeldFolder child;
    if (hold_folder_at(child, held(folder), name, false).outcome != HoldOutcome::Held) {
        return;
    }
    constexpr int kBatchOfNames = 256;
    static EntryName names[kBatchOfNames];
    for (;;) {
        int count = 0;
        FolderListing listing;
        if (list_folder(listing, child).failed()) {
            break;
        }
        const char* entry = nullptr;
        SysError error;
        while (count < kBatchOfNames && list_next_name(listing, entry, error)) {
            if (query_entry_at(child, entry).kind != EntryKind::Directory) {
                (void)make_entry_name(names[count++], entry, std::strlen(entry));  // names of one entry fit
            }
        }
        list_end(listing);
        for (int index = 0; index < count; ++index) {
            (void)delete_at(child, names[index].text);  // a leftover that stays is removed by a later run
        }
        if (count < kBatchOfNames) {
            break;
        }
    }
    release_folder(child);
    (void)remove_folder_at(held(folder), name);  // an empty leftover folder harms nothing
}

struct RecoveredFile {
    bool defined;
    bool voided;
    bool told;      // its lines were all written by the run that wrote the journal
    bool finished;  // its archive step has been taken by this run
    bool problem;
    bool headerTold;
    bool hasCopy;
    bool hasRemoving;
    EntryName source;
    FileIdentity identity;
    std::int64_t size;
    ArchiveRouteId route;
    EntryName archive;
    EntryName copy;
    FileIdentity copyIdentity;
    EntryName removing;
};

RecoveredFile recovered[kBatchFilesMax];

// The material files of the journals kept for a person: while their journal stands, a
// source that is still there is not delivered again, for part of it may be delivered.
struct KeptSource {
    FileIdentity identity;
    int journal;  // its journal's number
};
KeptSource keptSources[kJournalNamesMax * kBatchFilesMax];
int keptSourceCount = 0;
EntryName recoveredStagingName[FolderCount];
bool recoveredHasStaging[FolderCount];
HeldFolder recoveredStaging[FolderCount];
EntryName recoveringJournal;

void recovery_header(RecoveredFile& file)
{
    if (!file.headerTold) {
        report_message(messageText[Processing], shown_path(SourceFolder, file.source.text).text, Indent::FlushLeft,
                       DetailPlace::SameLine);
        file.headerTold = true;
    }
}

void recovery_problem(RecoveredFile& file)
{
    if (file.problem) {
        return;
    }
    recovery_header(file);
    report_message(messageText[JournalKept], shown_path(SourceArchiveFolder, recoveringJournal.text).text,
                   Indent::Indented, DetailPlace::SameLine);
    file.problem = true;
}


// Whether the file of identity stands in folder under the name or one of the names after it
// by the first-free rule (a name taken meanwhile made the delivery take the next one).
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
        if (same_identity(found, identity)) {
            if (where != nullptr) {
                *where = name;
            }
            return true;
        }
    }
    return false;
}

// One message file of a committed journal: named, or given its name now.
void recover_message(const JournalRecord& record)
{
    RecoveredFile& file = recovered[record.index];
    if (file.voided) {
        // A rollback the interruption cut: a file of this delivery under its final name goes
        // (the staged ones go with their staging folder).
        FileIdentity named;
        if (!identity_at(held(record.folder), record.name.text, named).failed() && same_identity(named, record.identity)) {
            (void)delete_at(held(record.folder), record.name.text);  // one that stays is the rollback's own leftover, told by no line
        }
        return;
    }
    if (file.problem) {
        return;
    }
    if (!file.defined) {
        return;  // a message of a file whose delivery was not committed with the batch: checked below
    }
    EntryName staged;
    (void)staged_name_of(record.name, staged);  // every message name ends in ".xml"
    int base = base_length_of(record.name, record.number);
    FileIdentity found;
    bool isStaged = folder_is_held(recoveredStaging[record.folder]) &&
                    !identity_at(recoveredStaging[record.folder], staged.text, found).failed();
    if (!isStaged) {
        // Named before the interruption: found under its name or, when that was taken
        // meanwhile, under a later one.
        EntryName where;
        if (!stands_under(record.folder, NameForm::Message, record.name.text, base, record.number, record.identity,
                          &where) &&
            !stands_under(record.folder, NameForm::Message, record.name.text, base, 0, record.identity, &where)) {
            recovery_problem(file);  // neither staged nor named: what the journal promised cannot be kept
            return;
        }
        if (!file.told) {
            recovery_header(file);
            tell_message_line(record.folder, where.text);
        }
        return;
    }
    if (!same_identity(found, record.identity)) {
        recovery_problem(file);  // another file under the staged name: nothing is guessed
        return;
    }
    EntryName finalName = record.name;
    for (long number = record.number; number <= kNameNumberMax; ++number) {
        if (!name_candidate(NameForm::Message, record.name.text, base, number, finalName)) {
            break;
        }
        RenameResult renamed = rename_at(recoveredStaging[record.folder], staged.text, held(record.folder), finalName.text);
        if (renamed.outcome == RenameOutcome::Exists) {
            continue;
        }
        if (renamed.outcome != RenameOutcome::Renamed) {
            recovery_header(file);
            report_error(renamed.error, Indent::Indented);
            report_indented(messageText[FileOpenFailed]);
            recovery_problem(file);
            return;
        }
        if (!file.told || number != record.number) {
            recovery_header(file);
            tell_message_line(record.folder, finalName.text);
        }
        return;
    }
    recovery_problem(file);
}

// Whether the material file stands in the source folder as the journal has it: the same
// file, of the same size.
bool source_as_journaled(const RecoveredFile& file)
{
    FileIdentity found;
    if (identity_at(held(SourceFolder), file.source.text, found).failed() || !same_identity(found, file.identity)) {
        return false;
    }
    static FileStream source;  // a stream holds its buffer: too large for the stack
    if (open_source_at(source, held(SourceFolder), file.source.text).failed()) {
        return false;
    }
    std::int64_t size = -1;
    bool same = !stream_size(source, size).failed() && size == file.size;
    (void)stream_close(source);  // only read
    return same;
}

// Whether a committed journal's message can be finished: its file staged, or named already.
bool message_findable(const JournalRecord& record)
{
    EntryName staged;
    (void)staged_name_of(record.name, staged);  // every message name ends in ".xml"
    FileIdentity found;
    if (folder_is_held(recoveredStaging[record.folder]) &&
        !identity_at(recoveredStaging[record.folder], staged.text, found).failed()) {
        return same_identity(found, record.identity);  // another file under the staged name: nothing is guessed
    }
    int base = base_length_of(record.name, record.number);
    return stands_under(record.folder, NameForm::Message, record.name.text, base, record.number, record.identity,
                        nullptr) ||
           stands_under(record.folder, NameForm::Message, record.name.text, base, 0, record.identity, nullptr);
}

// Whether a committed journal's material file can reach the archive: still there as it was,
// or its archive copy made (staged or named).
bool archive_findable(const RecoveredFile& file)
{
    const EntryName& source = file.source;
    if (file.route == ArchiveRouteId::Rename) {
        return source_as_journaled(file) ||
               stands_under(SourceArchiveFolder, NameForm::Archive, source.text, source.length, 0, file.identity, nullptr);
    }
    FileIdentity found;
    bool copyStaged = folder_is_held(recoveredStaging[SourceArchiveFolder]) && file.hasCopy &&
                      !identity_at(recoveredStaging[SourceArchiveFolder], file.copy.text, found).failed() &&
                      same_identity(found, file.copyIdentity);
    return copyStaged || (file.hasCopy && stands_under(SourceArchiveFolder, NameForm::Archive, source.text, source.length,
                                                        0, file.copyIdentity, nullptr));
}

// The archive step of a committed journal's material file.
void recover_archive(RecoveredFile& file)
{
    const EntryName& source = file.source;
    FileIdentity found;
    bool sourceThere = source_as_journaled(file);
    auto tell_archive = [&](const EntryName& name) {
        if (!file.told || std::strcmp(name.text, file.archive.text) != 0) {
            recovery_header(file);
            report_message(messageText[Archiving], shown_path(SourceArchiveFolder, name.text).text, Indent::FlushLeft,
                           DetailPlace::SameLine);
        }
    };
    auto rename_into_archive = [&](const HeldFolder& from, const char* fromName, const FileIdentity& identity) {
        for (long number = 0; number <= kNameNumberMax; ++number) {
            EntryName name;
            if (!name_candidate(NameForm::Archive, source.text, source.length, number, name)) {
                break;
            }
            RenameResult renamed = rename_at(from, fromName, held(SourceArchiveFolder), name.text);
            if (renamed.outcome == RenameOutcome::Exists) {
                continue;
            }
            if (renamed.outcome != RenameOutcome::Renamed) {
                break;
            }
            FileIdentity archived;
            if (identity_at(held(SourceArchiveFolder), name.text, archived).failed() || !same_identity(archived, identity)) {
                (void)rename_at(held(SourceArchiveFolder), name.text, from, fromName);  // not the file: back under its name
                break;
            }
            tell_archive(name);
            return true;
        }
        return false;
    };
    if (file.route == ArchiveRouteId::Rename) {
        if (sourceThere) {
            if (!rename_into_archive(held(SourceFolder), source.text, file.identity)) {
                recovery_problem(file);
            }
        } else {
            EntryName where;
            if (stands_under(SourceArchiveFolder, NameForm::Archive, source.text, source.length, 0, file.identity, &where)) {
                tell_archive(where);  // archived before the interruption
            } else {
                recovery_problem(file);  // the source is gone and not in the archive: nothing is guessed
            }
        }
        return;
    }
    // The copy route: the copy takes its archive name, then the source goes.
    bool copyStaged = folder_is_held(recoveredStaging[SourceArchiveFolder]) && file.hasCopy &&
                      !identity_at(recoveredStaging[SourceArchiveFolder], file.copy.text, found).failed() &&
                      same_identity(found, file.copyIdentity);
    if (copyStaged) {
        if (!rename_into_archive(recoveredStaging[SourceArchiveFolder], file.copy.text, file.copyIdentity)) {
            recovery_problem(file);
            return;
        }
    } else {
        EntryName where;
        if (!file.hasCopy || !stands_under(SourceArchiveFolder, NameForm::Archive, source.text, source.length, 0,
                                           file.copyIdentity, &where)) {
            recovery_problem(file);
            return;
        }
        tell_archive(where);  // named before the interruption
    }
    if (sourceThere) {
        EntryName removing = staging_folder_name(process_number(), ++stagingCounter);
        if (rename_at(held(SourceFolder), source.text, held(SourceFolder), removing.text).outcome != RenameOutcome::Renamed) {
            recovery_problem(file);
            return;
        }
        if (identity_at(held(SourceFolder), removing.text, found).failed() || !same_identity(found, file.identity)) {
            (void)rename_at(held(SourceFolder), removing.text, held(SourceFolder), source.text);  // a new file keeps its name
            recovery_problem(file);
            return;
        }
        if (delete_at(held(SourceFolder), removing.text).failed()) {
            (void)rename_at(held(SourceFolder), removing.text, held(SourceFolder), source.text);  // back for a person to see
            recovery_problem(file);
        }
    } else if (file.hasRemoving && !identity_at(held(SourceFolder), file.removing.text, found).failed() &&
               same_identity(found, file.identity)) {
        (void)delete_at(held(SourceFolder), file.removing.text);  // the source under the tool's name, copied: it goes
    }
}

enum class JournalState { Uncommitted, Committed, Damaged, Unreadable };

// Whether nothing but lines that cannot be read follows in the journal being read.
bool damaged_tail_only()
{
    JournalRecord record{};
    SysError error;
    for (;;) {
        switch (journal_read(record, error)) {
        case ReadOutcome::End: return true;
        case ReadOutcome::Damaged: continue;
        case ReadOutcome::Record:
        case ReadOutcome::Failed: return false;
        }
    }
}

// Reads the journal's records that are not messages. Message records come in a second pass.
JournalState read_journal(const char* name)
{
    for (RecoveredFile& file : recovered) {
        file = RecoveredFile{};
    }
    for (int folder = 0; folder < FolderCount; ++folder) {
        recoveredHasStaging[folder] = false;
    }
    if (journal_reader_open(held(SourceArchiveFolder), name).failed()) {
        return JournalState::Unreadable;
    }
    bool committed = false;
    bool first = true;
    JournalRecord record{};
    SysError error;
    for (;;) {
        ReadOutcome outcome = journal_read(record, error);
        if (outcome == ReadOutcome::End) {
            break;
        }
        if (outcome == ReadOutcome::Failed) {
            return JournalState::Unreadable;
        }
        if (outcome == ReadOutcome::Damaged) {
            // A line cut short at the very end is where the writing stopped: before the commit
            // the batch never committed, after it the note being written is lost and the
            // records before it hold. One with a good record after it is damage.
            if (!damaged_tail_only()) {
                return JournalState::Damaged;
            }
            return committed ? JournalState::Committed : JournalState::Uncommitted;
        }
        if (outcome == ReadOutcome::Damaged || (first && record.type != RecordType::Header) ||
            (!first && record.type == RecordType::Header) || record.index >= kBatchFilesMax) {
            return JournalState::Damaged;
        }
        first = false;
        RecoveredFile& file = recovered[record.index];
        switch (record.type) {
        case RecordType::Header: break;
        case RecordType::Staging:
            recoveredHasStaging[record.folder] = true;
            recoveredStagingName[record.folder] = record.name;
            break;
        case RecordType::Source:
            file.defined = true;
            file.source = record.name;
            file.identity = record.identity;
            file.size = record.size;
            file.route = record.route;
            file.archive = record.archive;
            break;
        case RecordType::Message: break;
        case RecordType::Copy:
            file.hasCopy = true;
            file.copy = record.name;
            file.copyIdentity = record.identity;
            break;
        case RecordType::Route: file.route = record.route; break;
        case RecordType::Voided: file.voided = true; break;
        case RecordType::Told: file.told = true; break;
        case RecordType::Removing:
            file.hasRemoving = true;
            file.removing = record.name;
            break;
        case RecordType::Commit: committed = true; break;
        }
    }
    return committed ? JournalState::Committed : JournalState::Uncommitted;
}

// Finishes the delivery of one journal, or tells it and keeps it for a person.
void recover_journal(int number, const EntryName& name, ResultCode& firstFileFailure)
{
    recoveringJournal = name;
    JournalState state = read_journal(name.text);
    auto remove_stagings = [&]() {
        for (int folder = 0; folder < FolderCount; ++folder) {
            release_folder(recoveredStaging[folder]);
            if (recoveredHasStaging[folder]) {
                remove_staging_folder(static_cast<FolderId>(folder), recoveredStagingName[folder].text);
            }
        }
    };
    auto keep = [&]() {
        for (const RecoveredFile& file : recovered) {
            if (file.defined && !file.voided &&
                keptSourceCount < static_cast<int>(sizeof(keptSources) / sizeof(keptSources[0]))) {
                keptSources[keptSourceCount++] = KeptSource{file.identity, number};
            }
        }
        for (int folder = 0; folder < FolderCount; ++folder) {
            release_folder(recoveredStaging[folder]);
            if (recoveredHasStaging[folder] && sparedCount < static_cast<int>(sizeof(spared) / sizeof(spared[0]))) {
                spared[sparedCount++] = SparedFolder{static_cast<FolderId>(folder), recoveredStagingName[folder]};
            }
        }
        if (firstFileFailure == ResultCode::Ok) {
            firstFileFailure = ResultCode::IoError;
        }
    };
    // Told, with the path of the journal that stays for a person to look at.
    auto keep_for_a_person = [&]() {
        journal_reader_close();
        report_message(messageText[JournalKept], shown_path(SourceArchiveFolder, name.text).text, Indent::FlushLeft,
                       DetailPlace::SameLine);
        report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        keep();
    };
    if (state == JournalState::Uncommitted) {
        // A batch that never committed: nothing of it got a final name, its sources are where
        // they were, and the next search delivers them.
        journal_reader_close();
        remove_stagings();
        (void)delete_at(held(SourceArchiveFolder), name.text);  // one that stays is read again by the next run
        return;
    }
    if (state != JournalState::Committed) {
        keep_for_a_person();
        return;
    }
    for (int folder = 0; folder < FolderCount; ++folder) {
        if (recoveredHasStaging[folder]) {
            (void)hold_folder_at(recoveredStaging[folder], held(static_cast<FolderId>(folder)),
                                 recoveredStagingName[folder].text, false);  // a staging folder that is gone holds nothing
        }
    }
    // Nothing is done unless everything can be: each message staged or named, each source
    // still as it was or archived. A journal of which anything is gone or changed is kept
    // whole for a person, and its sources are not delivered again.
    bool findable = !journal_reader_seek(0).failed();
    for (JournalRecord check{}; findable;) {
        SysError checkError;
        ReadOutcome outcome = journal_read(check, checkError);
        if (outcome != ReadOutcome::Record || check.type == RecordType::Commit) {
            findable = outcome == ReadOutcome::Record;
            break;
        }
        if (check.type == RecordType::Message && !recovered[check.index].voided) {
            findable = recovered[check.index].defined && message_findable(check);
        }
    }
    for (const RecoveredFile& file : recovered) {
        findable = findable && (!file.defined || file.voided || archive_findable(file));
    }
    if (!findable) {
        keep_for_a_person();
        return;
    }
    // The message files in the journal's order, which is the files' order: each file's
    // messages, then its archive step, so that its lines stand together.
    auto finish_file = [](RecoveredFile& file) {
        if (file.finished) {
            return;
        }
        file.finished = true;
        if (file.defined && !file.voided && !file.problem) {
            recover_archive(file);
        }
        if (file.headerTold) {
            report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        }
    };
    bool readable = !journal_reader_seek(0).failed();
    JournalRecord record{};
    SysError error;
    int working = -1;
    while (readable) {
        ReadOutcome outcome = journal_read(record, error);
        if (outcome != ReadOutcome::Record || record.type == RecordType::Commit) {
            break;
        }
        if (record.type == RecordType::Message) {
            if (working >= 0 && working != record.index) {
                finish_file(recovered[working]);
            }
            working = record.index;
            RecoveredFile& file = recovered[record.index];
            if (!file.defined && !file.voided) {
                // A message of a file the batch did not commit, yet not rolled back either.
                file.source = record.name;
                recovery_problem(file);
                continue;
            }
            recover_message(record);
        }
    }
    journal_reader_close();
    bool problem = false;
    for (RecoveredFile& file : recovered) {
        finish_file(file);
        problem = problem || file.problem;
    }
    FolderId folders[FolderCount];
    int count = 0;
    for (int folder = 0; folder < FolderCount; ++folder) {
        if (recoveredHasStaging[folder] || folder == SourceFolder || folder == SourceArchiveFolder) {
            folders[count++] = static_cast<FolderId>(folder);
        }
    }
    for (int index = 0; index < count; ++index) {
        if (sync_folder(held(folders[index])).outcome == SyncOutcome::Failed) {
            problem = true;  // not known to last: the journal stays, and the next run finds it done
        }
    }
    if (problem) {
        keep();
        return;
    }
    remove_stagings();
    (void)delete_at(held(SourceArchiveFolder), name.text);  // one that stays is found done by the next run
}

// The folders the run names files into, each listed once: what an earlier run left under
// names of the tool's form goes, the rest fills the name memory.
void clean_and_list(FolderId folder, int slot, NameForm form)
{
    constexpr int kLeftoversMax = 256;
    static EntryName leftovers[kLeftoversMax];
    static bool leftoverIsFolder[kLeftoversMax];
    int leftoverCount = 0;
    FolderListing listing;
    if (list_folder(listing, held(folder)).failed()) {
        return;  // a folder that cannot be read: the writing will tell
    }
    listing_begin(slot, form);
    const char* name = nullptr;
    SysError error;
    while (list_next_name(listing, name, error)) {
        if (is_staging_folder_name(name)) {
            if (!is_spared(folder, name) && leftoverCount < kLeftoversMax) {
                // Asked only of a name of the tool's own form: the listing itself asks nothing.
                leftoverIsFolder[leftoverCount] = query_entry_at(held(folder), name).kind == EntryKind::Directory;
                (void)make_entry_name(leftovers[leftoverCount++], name, std::strlen(name));
            }
            continue;
        }
        listing_name(name);
    }
    list_end(listing);
    listing_end();
    for (int index = 0; index < leftoverCount; ++index) {
        if (leftoverIsFolder[index]) {
            remove_staging_folder(folder, leftovers[index].text);
        } else {
            (void)delete_at(held(folder), leftovers[index].text);  // a leftover that stays is no message
        }
    }
}

}  // namespace

ResultCode batch_commit()
{
    if (batchCount == 0) {
        return ResultCode::Ok;
    }
    ResultCode code = ResultCode::Ok;
    auto note = [&code](ResultCode failure) {
        if (code == ResultCode::Ok) {
            code = failure;
        }
    };
    bool anyRename = false;
    // 1. Each waiting source is checked: the same size, its lease unbroken, its name still
    //    naming it. A changed one is rolled back alone. A run asked to stop rolls every one
    //    back: none is committed yet.
    for (int index = 0; index < batchCount; ++index) {
        BatchFile& file = batch[index];
        if (file.state != FileState::Waiting) {
            continue;
        }
        if (stop_requested() || !source_unchanged(file)) {
            tell_up_to(index);
            if (!stop_requested()) {
                report_changed(file, index);
                note(ResultCode::IoError);
            }
            roll_back(file, index, false);
            if (stop_requested() || index + 1 < batchCount) {
                // The end of its lines where more lines follow: the batch's later files.
                line_of(file, index, " ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
            }
            close_source(file);
            file.state = FileState::Complete;
            continue;
        }
        anyRename = anyRename || file.route == ArchiveRouteId::Rename;
    }
    bool anyWaiting = false;
    for (int index = 0; index < batchCount; ++index) {
        anyWaiting = anyWaiting || batch[index].state == FileState::Waiting;
    }
    FolderId folders[FolderCount];
    int folderCount = batch_folders(folders, anyRename);
    if (anyWaiting) {
        // 2. The journal's commit line, then every file the batch wrote on stable storage with
        //    one flush of each volume: the message files, the archive copies, the sources
        //    that become archive copies (their senders may not have flushed them), and the
        //    journal itself. From here on the batch is finished whatever comes.
        JournalRecord commit{};
        commit.type = RecordType::Commit;
        journal_append(commit);
        SysError error = journal_sync();
        if (!error.failed()) {
            error = sync_volumes(folders, folderCount);
        }
        if (error.failed()) {
            int first = 0;
            while (batch[first].state != FileState::Waiting) {
                ++first;
            }
            tell_up_to(first);
            report_error(error, Indent::Indented);
            report_indented(messageText[FileWriteFailed]);
            for (int index = first; index < batchCount; ++index) {
                if (batch[index].state == FileState::Waiting) {
                    tell_up_to(index);
                    roll_back(batch[index], index, false);
                    close_source(batch[index]);
                    batch[index].state = FileState::Complete;
                }
            }
            note(ResultCode::IoError);
            anyWaiting = false;
        } else {
            batchCommitted = true;
        }
    }
    // 3. Each file in its order: its lines told; its messages given their final names; its
    //    source checked once more and moved into the archive by its route; its blank line.
    for (int index = 0; index < batchCount; ++index) {
        BatchFile& file = batch[index];
        tell_up_to(index);
        if (file.state != FileState::Waiting) {
            continue;
        }
        if (!file.toldNoted) {
            // Its lines are written: a run that finishes the delivery after an interruption
            // does not write them again. A note that is lost makes that run write them again.
            JournalRecord told{};
            told.type = RecordType::Told;
            told.index = index;
            journal_append(told);
            file.toldNoted = true;
            SysError noted = journal_flush();
            (void)noted;  // a failure of the journal shows at its next flush, which counts
        }
        ResultCode fileCode = name_messages(file, index, false);
        if (fileCode == ResultCode::Ok && !source_unchanged(file)) {
            report_changed(file, index);
            fileCode = ResultCode::IoError;
        }
        if (fileCode == ResultCode::Ok) {
            fileCode = kRoutes[static_cast<int>(file.route)].move(file, index);
        }
        if (fileCode != ResultCode::Ok) {
            roll_back(file, index, true);
            if (index + 1 < batchCount) {
                line_of(file, index, " ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
            }
            note(fileCode);
        } else {
            report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        }
        close_source(file);
        file.state = FileState::Complete;
    }
    // 4. The entries of each folder written into, on stable storage: the final names and the
    //    sources gone, before the journal that would finish them goes.
    bool durable = true;
    if (batchCommitted) {
        for (int index = 0; index < folderCount; ++index) {
            SyncResult result = sync_folder(held(folders[index]));
            if (result.outcome == SyncOutcome::Failed && durable) {
                report_folder_write(folders[index], result.error);
                note(ResultCode::IoError);
                durable = false;
            }
        }
    }
    // 5. The journal goes: the batch is done. One whose folders could not be flushed stays,
    //    for the next run to find everything done.
    if (durable) {
        SysError error = journal_remove(held(SourceArchiveFolder));
        (void)error;  // a journal that stays is finished by the next run, which finds nothing left to do
    } else {
        journal_close_kept();
    }
    reset_batch();
    return code;
}

const SplitTarget& delivery_target() { return kTarget; }

int kept_journal_of(const FileIdentity& identity)
{
    if (identity.volume == 0 && identity.objectHigh == 0 && identity.object == 0) {
        return 0;  // no identity known: no kept journal's file
    }
    for (int index = 0; index < keptSourceCount; ++index) {
        if (same_identity(keptSources[index].identity, identity)) {
            return keptSources[index].journal;
        }
    }
    return 0;
}

void delivery_start_run(ResultCode& firstFileFailure)
{
    sparedCount = 0;
    keptSourceCount = 0;
    forget_taken_names();
    for (int number = 1; number <= kJournalNamesMax; ++number) {
        EntryName name = journal_name(number);
        if (query_entry_at(held(SourceArchiveFolder), name.text).kind == EntryKind::Other) {
            recover_journal(number, name, firstFileFailure);
        }
    }
    for (int kind = 0; kind < kKindCount; ++kind) {
        clean_and_list(output_folder_of(kind), kind, NameForm::Message);
    }
    clean_and_list(SourceArchiveFolder, kArchiveSlot, NameForm::Archive);
}

void delivery_end_run()
{
    if (journal_is_open()) {
        release_batch_reader();
        (void)journal_remove(held(SourceArchiveFolder));  // an open journal of no batch holds nothing to finish
    }
    for (int folder = 0; folder < FolderCount; ++folder) {
        if (folder_is_held(staging[folder])) {
            release_folder(staging[folder]);
            remove_staging_folder(static_cast<FolderId>(folder), stagingName[folder].text);
        }
    }
}

void delivery_choose_route()
{
    FileIdentity source;
    FileIdentity archive;
    chosenRoute = (!folder_identity(held(SourceFolder), source).failed() &&
                   !folder_identity(held(SourceArchiveFolder), archive).failed() && source.volume == archive.volume)
                      ? ArchiveRouteId::Rename
                      : ArchiveRouteId::Copy;
}

ResultCode file_start(const EntryName& sourceName, std::int64_t listedSize)
{
    ResultCode code = ResultCode::Ok;
    if (!batch_has_room_for(listedSize)) {
        code = batch_commit();
    }
    if (batchCount == 0) {
        reset_batch();
        batchStarted = clock_milliseconds();
        if (!journal_is_open()) {
            SysError error = journal_begin(held(SourceArchiveFolder));
            if (error.failed()) {
                ShownPath path = shown_path(SourceArchiveFolder, journal_name(1).text);
                report_message(messageText[Processing], shown_path(SourceFolder, sourceName.text).text,
                               Indent::FlushLeft, DetailPlace::SameLine);
                report_error(error, Indent::Indented);
                report_indented(messageText[FileOpenFailed]);
                report_message(path.text, nullptr, Indent::Indented, DetailPlace::SameLine);
                return ResultCode::OpenError;
            }
            for (int folder = 0; folder < FolderCount; ++folder) {
                if (folder_is_held(staging[folder])) {
                    JournalRecord record{};
                    record.type = RecordType::Staging;
                    record.folder = static_cast<FolderId>(folder);
                    record.name = stagingName[folder];
                    journal_append(record);
                }
            }
        }
    }
    BatchFile& file = batch[batchCount++];
    file = BatchFile{};
    file.source = sourceName;
    file.state = FileState::Splitting;
    file.route = chosenRoute;
    file_line(messageText[Processing], shown_path(SourceFolder, sourceName.text).text, Indent::FlushLeft,
              DetailPlace::SameLine);
    return code;
}

void file_line(const char* text, const char* detail, Indent indent, DetailPlace detailPlace)
{
    line_of(current(), batchCount - 1, text, detail, indent, detailPlace);
}

void file_error_line(SysError error, Indent indent) { error_line_of(current(), batchCount - 1, error, indent); }

void file_path_line(const ShownPath& path, Indent indent) { path_line_of(current(), batchCount - 1, path, indent); }

void file_done()
{
    BatchFile& file = current();
    file_line(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    close_source(file);
    file.state = FileState::Complete;
}

void file_opened(bool leaseHeld, const FileIdentity& identity, std::int64_t size, std::int64_t changeStamp)
{
    BatchFile& file = current();
    file.leaseHeld = leaseHeld;
    file.changeStamp = changeStamp;
    file.identity = identity;
    file.size = size;
}

FileResult file_split_done(FileStream& source, const SplitResult& split)
{
    FailureReach reach = FailureReach::Run;
    int index = batchCount - 1;
    BatchFile& file = current();
    ResultCode code = ResultCode::Ok;
    switch (split.failure) {
    case SplitFailure::None: break;
    case SplitFailure::Nul:
    case SplitFailure::InvalidRoot: {
        char position[24];  // room for any 64-bit number
        auto converted = std::to_chars(position, position + sizeof(position) - 1, split.position + 1);
        *converted.ptr = '\0';
        file_line(messageText[SourceInvalidAt], position, Indent::Indented, DetailPlace::SameLine);
        code = ResultCode::SourceError;
        reach = FailureReach::File;
        break;
    }
    case SplitFailure::ReadError:
        file_error_line(split.error, Indent::Indented);
        code = ResultCode::IoError;
        break;
    case SplitFailure::Target:
        if (message.failure != MessageFailure::Stopped) {
            code = report_message_failure(file, index);
        }
        break;
    case SplitFailure::Stopped: code = ResultCode::Ok; break;
    }
    if (split.failure == SplitFailure::Stopped ||
        (split.failure == SplitFailure::Target && message.failure == MessageFailure::Stopped)) {
        roll_back(file, index, false);  // not yet committed: nothing of it stays
        line_of(file, index, " ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        close_source(file);
        file.state = FileState::Complete;
        return FileResult{ResultCode::Ok, reach};
    }
    if (code == ResultCode::Ok && file.messages == 0) {
        return FileResult{ResultCode::Ok, reach};  // the caller tells the notice of a file without messages
    }
    if (code == ResultCode::Ok) {
        code = plan_archive_name(file, index, 0);
    }
    if (code == ResultCode::Ok && file.route == ArchiveRouteId::Rename && stream_sync(source).failed()) {
        // The source becomes the archive copy: its sender may not have flushed it, and where
        // files are flushed one by one (Windows) it is flushed here. One that cannot be (a
        // read-only file) is copied instead, and the copy is flushed.
        file.route = ArchiveRouteId::Copy;
    }
    if (code == ResultCode::Ok && kRoutes[static_cast<int>(file.route)].prepare != nullptr) {
        code = kRoutes[static_cast<int>(file.route)].prepare(file, index, source);
    }
    if (code != ResultCode::Ok) {
        roll_back(file, index, false);
        if (reach == FailureReach::File) {
            file_line(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        }
        (void)stream_close(source);  // only read
        file.state = FileState::Complete;
        return FileResult{code, reach};
    }
    JournalRecord record{};
    record.type = RecordType::Source;
    record.index = index;
    record.name = file.source;
    record.identity = file.identity;
    record.size = file.size;
    record.route = file.route;
    record.archive = file.archive;
    journal_append(record);
    if (is_live(index) && file.lineCount == 0) {
        // Its lines are written already, the archive line the last: a run that finishes the
        // delivery after an interruption does not write them again.
        JournalRecord told{};
        told.type = RecordType::Told;
        told.index = index;
        journal_append(told);
        file.toldNoted = true;
    }
    park_stream(source, file.parked);  // its lease and identity stay until its archive step
    file.state = FileState::Waiting;
    return FileResult{ResultCode::Ok, reach};
}
