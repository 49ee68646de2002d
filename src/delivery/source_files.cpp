// The material files of the source folder: each matching entry is checked for a name the
// program can handle, opened through the held source folder without following a link,
// left for a later run while its sender may still be writing it, and split into the
// delivery's batch; a file without messages is reported and left where it is.
#include "delivery/source_files.h"

#include <cerrno>
#include <cstring>

#include "core/names.h"
#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "delivery/delivery.h"
#include "delivery/own_names.h"
#include "split/message_splitter.h"
#include "split/name_part.h"

namespace {

FileStream sourceStream;

HeldFolder& held(FolderId folder) { return runSettings.heldFolder[static_cast<std::size_t>(folder)]; }

// A name that no line may show as it is, or that would lead elsewhere (besides one the
// system cannot give back as it lists it, on Windows one outside ISO-8859-1): longer than the
// paths the program forms may be, holding "\" (a separator to the program, so another
// file's name), or holding a control character (a line break in a name would forge lines);
// and on Windows a device's name, which every other program there reads as the device.
bool name_can_be_handled(const char* name, std::size_t length)
{
    if (static_cast<std::size_t>(runSettings.prefixLength[SourceFolder]) + length > kSourcePathMax ||
        static_cast<std::size_t>(runSettings.prefixLength[SourceArchiveFolder]) + length > kArchivePathMax ||
        length > static_cast<std::size_t>(kEntryNameMax)) {
        return false;
    }
    for (std::size_t index = 0; index < length; ++index) {
        auto byte = static_cast<unsigned char>(name[index]);
        if (byte < 0x20 || byte == '\\') {
            return false;
        }
    }
    // On Windows a device's name; and a name of the tool's own form: the tool keeps its own
    // files under such names, and would take the sender's file for one of them.
    return !(kSystemHasDosNameRules && names_a_device(name, static_cast<int>(length))) && !is_reserved_name(name);
}

// The lines of a name passed over: its path with "?" for each character no name of the
// program may hold, a "\" among them, which the line would show as a separator: the name
// ..\x.xml must not read as a file outside the folder.
ResultCode pass_over_name(const char* name, std::size_t length)
{
    ShownPath path = shown_path(SourceFolder, "");
    for (std::size_t index = 0; index < length && path.length < kShownPathRoom - 1; ++index) {
        auto byte = static_cast<unsigned char>(name[index]);
        path.text[path.length++] = (byte < 0x20 || byte == '\\') ? '?' : static_cast<char>(byte);
    }
    path.text[path.length] = '\0';
    report_message(messageText[Processing], path.text, Indent::FlushLeft, DetailPlace::SameLine);
    report_indented(messageText[NameCannotBeHandled]);
    report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    return ResultCode::OpenError;
}

// Whether a file that cannot be leased may still be being written: it changed less than
// SourceFileMinAge seconds ago, counted to the nanosecond (whole seconds would let a file
// changed a moment before a second's end pass a setting of 1 at once). Another account's
// upload gives the run no lease, so nothing else tells that its sender has not finished. A
// FIFO, a device or a socket is no upload: it has no age to wait for.
bool changed_too_recently(const FileStream& stream, SysError& error)
{
    if (runSettings.sourceFileMinAge <= 0) {
        return false;
    }
    Ownership what;
    error = stream_ownership(stream, what);
    if (error.failed() || what.type != EntryType::File) {
        return false;
    }
    std::int64_t lastChange = 0;
    error = stream_last_change(stream, lastChange);
    if (error.failed()) {
        return false;
    }
    constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
    return clock_nanoseconds() - lastChange < std::int64_t{runSettings.sourceFileMinAge} * kNanosecondsPerSecond;
}

// A file its sender is still writing: left for a later run, which finds it again.
void leave_for_later(DeliveryState& delivery)
{
    (void)stream_close(sourceStream);  // only read
    file_line(delivery, messageText[SourceBeingWritten], nullptr, Indent::Indented, DetailPlace::SameLine);
    file_done(delivery);
}

// One matching entry that is not a directory. A failure that is the material file's own (it
// cannot be opened, it is invalid, its name cannot be handled) reaches the file alone: the
// run goes on with the next file.
FileResult process_source_file(DeliveryState& delivery, const DirectoryEntry& entry)
{
    constexpr FailureReach kOwn = FailureReach::File;
    constexpr FailureReach kRun = FailureReach::Run;
    constexpr FileResult kDone{ResultCode::Ok, kOwn};  // delivered, left for later or told: no failure
    std::size_t length = std::strlen(entry.name);
    if (entry.unrepresentable || !name_can_be_handled(entry.name, length)) {
        ResultCode code = batch_commit(delivery);  // its lines come after those of the files before it
        if (code != ResultCode::Ok) {
            return FileResult{code, kRun};
        }
        return FileResult{pass_over_name(entry.name, length), kOwn};
    }
    EntryName name;
    (void)make_entry_name(name, entry.name, length);  // its length was checked above
    ResultCode code = file_start(delivery, name, entry.size);
    if (code != ResultCode::Ok) {
        return FileResult{code, kRun};
    }
    SysError error = open_source_at(sourceStream, held(SourceFolder), name.text);
    if (error.number == EAGAIN) {
        // Held by a writer that shares it with nobody (on Windows), or under another
        // process's lease: its sender is not done with it.
        file_line(delivery, messageText[SourceBeingWritten], nullptr, Indent::Indented, DetailPlace::SameLine);
        file_done(delivery);
        return kDone;
    }
    if (error.failed()) {
        file_error_line(delivery, error, Indent::Indented);
        file_line(delivery, messageText[FileOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        file_done(delivery);
        return FileResult{ResultCode::OpenError, kOwn};
    }
    // A file that another process has open for writing may not be whole yet: it is left for
    // a later run. Where no lease can be had, a file that changed only a moment ago is too.
    LeaseOutcome lease = take_read_lease(sourceStream);
    if (lease == LeaseOutcome::BeingWritten) {
        leave_for_later(delivery);
        return kDone;
    }
    if (lease == LeaseOutcome::Unavailable) {
        SysError timeError;
        if (changed_too_recently(sourceStream, timeError)) {
            leave_for_later(delivery);
            return kDone;
        }
        if (timeError.failed()) {
            (void)stream_close(sourceStream);  // only read
            file_error_line(delivery, timeError, Indent::Indented);
            file_line(delivery, messageText[FileOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
            file_done(delivery);
            return FileResult{ResultCode::OpenError, kOwn};
        }
    }
    // A failed look at the open file is a failed read of it.
    auto read_failed = [&](SysError failure) {
        (void)stream_close(sourceStream);  // only read
        file_error_line(delivery, failure, Indent::Indented);
        file_line(delivery, messageText[FileReadFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        file_done(delivery);
        return FileResult{ResultCode::IoError, kRun};
    };
    // The file as opened, in one look: its identity; its size, not the listing's (the listing
    // is a snapshot, and a file can grow after it); its times of change.
    FileStatus opened;
    error = stream_status(sourceStream, opened);
    if (error.failed()) {
        return read_failed(error);
    }
    int keptJournal = kept_journal_of(delivery, opened.identity);
    if (keptJournal != 0) {
        // Part of it may be delivered already: delivered again it could be paid twice.
        (void)stream_close(sourceStream);  // only read
        file_line(delivery, messageText[JournalKept], shown_path(SourceArchiveFolder, journal_name(static_cast<unsigned long>(keptJournal)).text).text,
                  Indent::Indented, DetailPlace::SameLine);
        file_done(delivery);
        return FileResult{ResultCode::IoError, kOwn};
    }
    const FileIdentity& identity = opened.identity;
    std::int64_t openedSize = opened.size;
    std::int64_t changeStamp = (lease != LeaseOutcome::Held) ? opened.changeStamp : 0;
    file_opened(delivery, lease == LeaseOutcome::Held, identity, openedSize, changeStamp);
    SplitTarget target = delivery_target(delivery);
    SplitResult split = split_source_file(sourceStream, openedSize, target);
    if (split.failure == SplitFailure::None && split.messages == 0) {
        (void)stream_close(sourceStream);  // only read
        file_line(delivery, messageText[NoMessagesFirstLine], messageText[NoMessagesSecondLine], Indent::Indented,
                  DetailPlace::OwnLine);
        file_done(delivery);
        return kDone;
    }
    return file_split_done(delivery, sourceStream, split);
}

}  // namespace

ResultCode process_source_pattern(DeliveryState& delivery, const char* pattern, ResultCode& firstFileFailure)
{
    DirectoryEntry entry{};
    SearchResult search = search_first_at(held(SourceFolder), pattern, entry);
    if (search.outcome == SearchOutcome::NoEntry) {
        return ResultCode::Ok;
    }
    if (search.outcome == SearchOutcome::Failed) {
        report_error(search.error, Indent::Indented);
        report_indented(messageText[FileReadFailed]);
        report_name_line(shown_folder(SourceFolder).text, Indent::Indented);
        return ResultCode::IoError;
    }
    ResultCode code = ResultCode::Ok;
    do {
        if (stop_requested()) {
            break;
        }
        if (entry.isDirectory) {
            continue;
        }
        FileResult file = process_source_file(delivery, entry);
        code = file.code;
        if (file.reach == FailureReach::File) {
            if (firstFileFailure == ResultCode::Ok) {
                firstFileFailure = code;
            }
            code = ResultCode::Ok;
        }
    } while (code == ResultCode::Ok && search_next(entry));
    search_end();
    // A batch ends with its pattern; the files before a failure that ends the run are
    // delivered all the same.
    ResultCode committed = batch_commit(delivery);
    return (code != ResultCode::Ok) ? code : committed;
}

LockOutcome lock_source_folder()
{
    LockResult lock = lock_held_folder(held(SourceFolder), false);
    if (lock.outcome != LockOutcome::Busy) {
        return lock.outcome;  // locked, or no lock to be had here: the run goes on as without one
    }
    report_message(messageText[SourceFolderBusy], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    // Locked when the other run ends; a lock the system then cannot give is not waited for.
    return lock_held_folder(held(SourceFolder), true).outcome;
}

void unlock_source_folder() { unlock_held_folder(held(SourceFolder)); }
