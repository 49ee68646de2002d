// The message writer: the splitter hands over each message's bytes and, at its end, its name
// part; the writer plans the message's final name, writes its staged file and notes it in the
// journal.
//
// Sections: a message begun and its bytes (kept, or spilled into a provisional file); its
// staged file (the first free name planned, the bytes written, flushed and closed); its end
// (its record, its name kept); the splitter's permission to tell lines; the failure's lines.
#include "delivery/message_writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "delivery/free_names.h"
#include "delivery/kept_names.h"
#include "delivery/lines.h"
#include "delivery/own_files.h"
#include "delivery/own_names.h"

namespace {

DeliveryState& state_of(void* context) { return *static_cast<DeliveryState*>(context); }

BatchFile& current(DeliveryState& state) { return state.batch[state.batch.count - 1]; }

void fail_message(MessageInWork& message, MessageFailure failure, SysError error)
{
    if (message.failure == MessageFailure::None) {
        message.failure = failure;
        message.error = error;
    }
}

// The staging folder of the message's kind: its failure is the message's.
bool staging_ready(DeliveryState& state)
{
    MessageInWork& message = state.message;
    StagingResult staging = ensure_staging(state, message.folder);
    if (staging.failedAt == StagingStep::Journal) {
        fail_message(message, MessageFailure::JournalCreate, staging.error);
    } else if (staging.failedAt == StagingStep::Folder) {
        fail_message(message, MessageFailure::Create, staging.error);
    }
    return staging.failedAt == StagingStep::Ready;
}

// --- A message begun and its bytes ---

// Moves the bytes so far into a file under a provisional name: the message is larger than
// the buffer.
void spill_message(DeliveryState& state)
{
    MessageInWork& message = state.message;
    if (!staging_ready(state)) {
        return;
    }
    message.provisionalName = provisional_name(++state.provisionalCounter);
    CreateResult created = create_new_at(message.stream, state.staging[message.folder].held, message.provisionalName.text);
    if (created.outcome != CreateOutcome::Created) {
        fail_message(message, MessageFailure::Create, created.error.failed() ? created.error : SysError{EEXIST});
        return;
    }
    message.provisional = true;
    current(state).anythingCreated = true;
    SysError error = stream_write(message.stream, message.buffer, message.length);
    if (error.failed()) {
        fail_message(message, MessageFailure::Write, error);
    }
    message.length = 0;
}

bool target_begin(void* context, MessageKind kind)
{
    DeliveryState& state = state_of(context);
    MessageInWork& message = state.message;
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
    if (message.buffer == nullptr) {
        message.buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(kMessageBufferSize)));
        if (message.buffer == nullptr) {
            fail_message(message, MessageFailure::Write, SysError{ENOMEM});
            return false;
        }
    }
    return true;
}

bool target_bytes(void* context, const unsigned char* bytes, int count)
{
    DeliveryState& state = state_of(context);
    MessageInWork& message = state.message;
    if (message.failure != MessageFailure::None) {
        return false;
    }
    if (message.provisional) {
        SysError error = stream_write(message.stream, bytes, count);
        if (error.failed()) {
            fail_message(message, MessageFailure::Write, error);
            return false;
        }
        return true;
    }
    if (message.length + count > kMessageBufferSize) {
        spill_message(state);
        if (message.failure != MessageFailure::None) {
            return false;
        }
        return target_bytes(context, bytes, count);
    }
    std::memcpy(message.buffer + message.length, bytes, static_cast<std::size_t>(count));
    message.length += count;
    state.batchBytes += count;
    return true;
}

void drop_provisional(DeliveryState& state)
{
    MessageInWork& message = state.message;
    if (stream_is_open(message.stream)) {
        SysError closed = stream_close(message.stream);
        if (message.failure == MessageFailure::Write && !message.closeError.failed()) {
            message.closeError = closed;  // a close that fails after a failed write is told too
        }
    }
    if (message.provisional) {
        // It goes with the others of its material file when that is rolled back.
        BatchFile& file = current(state);
        file.failedFile = message.provisionalName;
        file.failedFileFolder = message.folder;
        file.hasFailedFile = true;
        message.provisional = false;
    }
}

void target_abandon(void* context)
{
    DeliveryState& state = state_of(context);
    drop_provisional(state);
    state.message.length = 0;
}

// --- Its staged file ---

// The file's bytes, its line end, on stable storage where each file is flushed on its own,
// closed; the identity of the file taken before.
SysError finish_message_file(MessageInWork& message, FileStream& stream, FileIdentity& identity)
{
    constexpr unsigned char kLineEnd[2] = {'\r', '\n'};
    SysError error = stream_write(stream, kLineEnd, 2);
    if (!error.failed()) {
        error = stream_sync(stream);  // put on stable storage by the volume's flush at the commit where there is one
    }
    if (error.failed()) {
        message.failure = MessageFailure::Write;
        message.closeError = stream_close(stream);  // told after the write failure when it fails too
        return error;
    }
    (void)stream_identity(stream, identity);  // without it the commit cannot verify the file: it then fails
    error = stream_close(stream);
    if (error.failed()) {
        message.failure = MessageFailure::Close;
    }
    return error;
}

// Puts the message under the staged form of candidate, when the candidate is free: no entry of
// the folder has it, and no earlier message of the run has planned it (its staged name is
// taken in the staging folder).
PlaceResult place_message(DeliveryState& state, const EntryName& candidate)
{
    MessageInWork& message = state.message;
    QueryResult query = query_entry_at(held(message.folder), candidate.text);
    if (query.kind == EntryKind::Failed) {
        fail_message(message, MessageFailure::Query, query.error);
        return {PlaceOutcome::Failed, query.error};
    }
    if (query.kind != EntryKind::None) {
        return {PlaceOutcome::Taken, kNoError};
    }
    EntryName staged;
    (void)staged_name_of(candidate, staged);  // every message name ends in ".xml"
    const HeldFolder& staging = state.staging[message.folder].held;
    if (message.provisional) {
        RenameResult renamed = rename_at(staging, message.provisionalName.text, staging, staged.text);
        if (renamed.outcome == RenameOutcome::Exists) {
            return {PlaceOutcome::Taken, kNoError};  // planned by an earlier message of the run
        }
        if (renamed.outcome != RenameOutcome::Renamed) {
            fail_message(message, MessageFailure::Create, renamed.error);
            return {PlaceOutcome::Failed, renamed.error};
        }
        message.provisional = false;
        return {PlaceOutcome::Placed, kNoError};
    }
    CreateResult created = create_new_at(state.output, staging, staged.text);
    if (created.outcome == CreateOutcome::Exists) {
        return {PlaceOutcome::Taken, kNoError};  // planned by an earlier message of the run
    }
    if (created.outcome == CreateOutcome::Failed) {
        fail_message(message, MessageFailure::Create, created.error);
        return {PlaceOutcome::Failed, created.error};
    }
    current(state).anythingCreated = true;
    return {PlaceOutcome::Placed, kNoError};
}

// The first free final name of the message's base, its staged file made and its bytes
// written: Free with the name and its number, AllTaken, or Failed (message.failure tells how).
FreeName plan_and_write(DeliveryState& state, const char* base, int length, FileIdentity& identity)
{
    MessageInWork& message = state.message;
    int slot = kind_index(message.kind);
    long number = checked_start(slot, NameForm::Message, held(message.folder), base, length);
    if (!staging_ready(state)) {
        FreeName failed{FreeOutcome::Failed, -1, {}, message.error};
        (void)name_candidate(NameForm::Message, base, length, number, failed.name);
        return failed;
    }
    FreeName free = first_free_name(NameForm::Message, base, length, number,
                                    [&](const EntryName& candidate, long) { return place_message(state, candidate); });
    if (free.outcome != FreeOutcome::Free) {
        if (free.outcome == FreeOutcome::Failed && message.failure == MessageFailure::None) {
            fail_message(message, MessageFailure::Create, free.error);  // a name that cannot be formed
        }
        return free;
    }
    SysError error;
    if (stream_is_open(message.stream)) {
        error = finish_message_file(message, message.stream, identity);
    } else {
        error = stream_write(state.output, message.buffer, message.length);
        if (error.failed()) {
            message.failure = MessageFailure::Write;
            message.closeError = stream_close(state.output);  // told after the write failure when it fails too
        } else {
            error = finish_message_file(message, state.output, identity);
        }
    }
    if (error.failed()) {
        message.error = error;
        // It goes with the others of its material file when that is rolled back.
        BatchFile& file = current(state);
        (void)staged_name_of(free.name, file.failedFile);  // every message name ends in ".xml"
        file.failedFileFolder = message.folder;
        file.hasFailedFile = true;
        return FreeName{FreeOutcome::Failed, free.number, free.name, error};
    }
    return free;
}

// The name a failed message's line tells: the first free one, as far as the query tells.
void name_failed_message(DeliveryState& state, const char* base, int length)
{
    MessageInWork& message = state.message;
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

// --- Its end ---

bool target_end(void* context, const char* namePart, int length)
{
    DeliveryState& state = state_of(context);
    MessageInWork& message = state.message;
    BatchFile& file = current(state);
    message.failedName.length = 0;
    if (message.failure != MessageFailure::None) {
        drop_provisional(state);
        name_failed_message(state, namePart, length);
        return false;
    }
    FileIdentity identity;
    FreeName planned = plan_and_write(state, namePart, length, identity);
    if (planned.outcome == FreeOutcome::Failed) {
        drop_provisional(state);
        if (planned.name.length > 0) {
            message.failedName = planned.name;
        }
        name_failed_message(state, namePart, length);
        return false;
    }
    if (planned.outcome == FreeOutcome::AllTaken) {
        drop_provisional(state);
        message.failure = MessageFailure::NoName;
        char base[kOutputNameMax + 1];
        std::memcpy(base, namePart, static_cast<std::size_t>(length));
        base[length] = '\0';
        message.failedBase = shown_path(message.folder, base);
        return false;
    }
    remember_taken_below(kind_index(message.kind), namePart, length, planned.number + 1);
    if (file.messages == 0) {
        file.journalFrom = state.journal.written;
        file.firstMessage = state.messageCount;
    }
    MessageName name{message.folder, planned.name, planned.number, identity};
    keep_message_name(state, name);
    JournalRecord record{};
    record.type = RecordType::Message;
    record.index = state.batch.count - 1;
    record.folder = message.folder;
    record.name = planned.name;
    record.number = planned.number;
    record.identity = identity;
    journal_append(state.journal, record);
    ++file.messages;
    state.batchBytes += 2;
    return true;
}

// --- The splitter's permission to tell ---

void target_tell(void* context, int count)
{
    DeliveryState& state = state_of(context);
    int index = state.batch.count - 1;
    BatchFile& file = state.batch[index];
    if (count <= file.toldMessages) {
        return;
    }
    message_lines_of(state, index, file.toldMessages, count);
    file.toldMessages = count;
    file.anythingTold = true;
}

}  // namespace

SplitTarget message_target(DeliveryState& state)
{
    return SplitTarget{&state, target_begin, target_bytes, target_end, target_abandon, target_tell};
}

bool message_stopped(const DeliveryState& state) { return state.message.failure == MessageFailure::Stopped; }

Failure message_failure(const DeliveryState& state)
{
    const MessageInWork& message = state.message;
    ShownPath path = shown_path(message.folder, message.failedName.text);
    switch (message.failure) {
    case MessageFailure::NoName: return failure_line(ResultCode::NameError, NoUniqueName, message.failedBase);
    case MessageFailure::Create:
    case MessageFailure::Query:
        return led_by(failure_of(ResultCode::OpenError, message.error, FileOpenFailed), Writing, path);
    case MessageFailure::JournalCreate:
        return failure_of(ResultCode::OpenError, message.error, FileOpenFailed,
                          shown_path(SourceArchiveFolder, state.journal.name.text));
    case MessageFailure::Write:
    case MessageFailure::Close: {
        Failure failure = led_by(
            failure_of(ResultCode::IoError, message.error,
                       message.failure == MessageFailure::Close ? FileCloseFailed : FileWriteFailed),
            Writing, path);
        failure.closeError = message.closeError;
        return failure;
    }
    case MessageFailure::None:
    case MessageFailure::Stopped: break;  // a stop tells its own lines
    }
    return failure_line(ResultCode::IoError, -1);
}
