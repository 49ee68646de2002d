// The delivery of material files, exactly once through any crash: each file's messages (and
// its archive copy across volumes) are written under names of the tool's own form in a
// staging folder of the run inside their own folder, several material files form a batch,
// the batch's files are put on stable storage with one flush per file system, a journal of
// the batch is committed, and only then do the files get their final names and the sources
// leave the source folder. A run that finds a journal finishes that delivery first.
//
// The room's stories, each a file that reads top to bottom:
//   delivery.cpp        the run: what earlier runs left, the route, the end
//   source_files.cpp    the search of the source folder and each material file's opening
//   batch.cpp           the batch: a file split, rolled back, committed in numbered steps
//   message_writer.cpp  a message into its staged file under the first free name
//   archive_routes.cpp  the routes to the archive, as rows, live and after a crash
//   lines.cpp           the order of the lines of the batch's files
//   kept_names.cpp      the names of the batch's messages, kept or read from the journal
//   recovery.cpp        a crashed run's journal finished, undone or kept for a person
//   own_files.cpp       the tool's own files: made, held, trusted or told
//   journal.cpp, own_names.cpp, free_names.cpp: the journal's records, the tool's names,
//   the first-free names and their memory
#pragma once

#include <cstdint>

#include "core/names.h"
#include "core/result_code.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "split/message_splitter.h"

struct DeliveryState;

// --- The run ---

// Before the first search of the run, with the source folder locked: the tool's own files
// that earlier runs left are told when they cannot be trusted, the journals finished (or told
// and kept), the leftover staging folders removed, and the folders' names fill the name
// memory. A journal that cannot be finished gives its code in firstFileFailure. The state of
// the run's delivery, for everything after.
DeliveryState& delivery_start_run(ResultCode& firstFileFailure);

// At the end of the run: the staging folders are removed.
void delivery_end_run(DeliveryState& state);

// Whether the archive folder lies on the source folder's volume: a source is then renamed
// into it, else copied.
void delivery_choose_route(DeliveryState& state);

// --- The batch ---

// Commits the open batch: its files delivered, its lines told. Ok, or the code of the first
// failure that ends the run (the batch's other files are delivered).
ResultCode batch_commit(DeliveryState& state);

// --- One material file ---

// Starts the next material file of the batch (committing the batch first when it is full or
// the file is large) and tells its "Käsitellään " line.
ResultCode file_start(DeliveryState& state, const EntryName& sourceName, std::int64_t listedSize);

// A line of the file being processed: at once, or kept until every earlier file of the
// batch has been told.
void file_line(DeliveryState& state, const char* text, const char* detail, Indent indent, DetailPlace detailPlace);
void file_error_line(DeliveryState& state, SysError error, Indent indent);
void file_path_line(DeliveryState& state, const ShownPath& path, Indent indent);

// The file is done without a delivery (it cannot be opened, it is still being written, it
// holds no message): its blank line.
void file_done(DeliveryState& state);

// The file as opened: whether it carries a read lease, its identity, size and times of change.
void file_opened(DeliveryState& state, bool leaseHeld, const FileIdentity& identity, std::int64_t size,
                 std::int64_t changeStamp);

// The splitter's target for the file's messages.
SplitTarget delivery_target(DeliveryState& state);

// The number of the journal kept for a person that names the material file of identity
// (one still in the source folder whose delivery may be partly done), or 0.
int kept_journal_of(const DeliveryState& state, const FileIdentity& identity);

// How far a material file's failure reaches: the file alone (it is the file's own, and the
// run goes on with the next file), or the run, which ends after the batch.
enum class FailureReach { File, Run };
struct [[nodiscard]] FileResult {
    ResultCode code;
    FailureReach reach;
};

// After the split: a file with messages gets its archive name (told), its archive copy where
// the route copies, and waits in the batch with its source kept open. A failure of the split
// is told in its place and the file's files are deleted again.
// The source stream stays open in the batch (or is closed when the file is done).
FileResult file_split_done(DeliveryState& state, FileStream& source, const SplitResult& split);
