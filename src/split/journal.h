// The journal of a batch of material files: a file of the tool's own form in
// SourceArchiveFolder that holds what a later run needs to finish the batch's delivery
// without reading the sources again. It is written as the batch's files are made, ends with
// a commit line before the first final name is given, and is removed when the batch is done.
// A run that finds one finishes that delivery first.
//
// The journal is text, one record a line, each line ending in a checksum of its own: a line
// cut short by a crash or changed by anyone is known as such. Names are written in hex, so
// that no byte of a name can make a line of its own.
#pragma once

#include <cstdint>

#include "core/message_kind.h"
#include "core/names.h"
#include "core/result_code.h"
#include "platform/platform.h"

// How a material file reaches the archive: renamed into it on its own volume, or copied
// there and then deleted.
enum class ArchiveRouteId : int { Rename = 0, Copy = 1 };

// The journals a folder may hold at once; their names are ~fvs-journal-1.tmp and on.
inline constexpr int kJournalNamesMax = 64;

// The name of journal number (1 to kJournalNamesMax).
EntryName journal_name(int number);

// The staging folder of this run in a folder: "~fvs-", the process number, "-", a counter,
// ".tmp"; and whether a name has that form.
EntryName staging_folder_name(unsigned long processNumber, unsigned long counter);
bool is_staging_folder_name(const char* name);

// The name a message file has in its staging folder until it gets its final name: the final
// name with ".tmp" for its ".xml", so that the staging folder itself holds the run's planned
// names and no two files plan one. False when final does not end in ".xml".
bool staged_name_of(const EntryName& final, EntryName& staged);

// --- Records ---

enum class RecordType : char {
    Header = 'H',    // the journal's form and the run that wrote it
    Staging = 'S',   // a staging folder of the run: folder, name
    Source = 'F',    // a material file: index, name, identity, size, route, archive name
    Message = 'M',   // index, folder, final name, its number, identity of the file
    Copy = 'A',      // the archive copy of a material file: its staged name and identity
    Route = 'R',     // the route of a material file changed: index, route
    Voided = 'V',    // a material file rolled back: index
    Told = 'T',      // the lines of a material file have been written: index
    Removing = 'D',  // a copied material file is renamed to this name of the tool's form before its deletion
    Commit = 'C',    // every record before is complete: the renames may begin
};

struct JournalRecord {
    RecordType type;
    int index;           // the material file's place in the batch
    FolderId folder;     // Staging, Message
    EntryName name;      // Staging: the staging folder; Source: the material file; Message: final; Copy: staged
    EntryName archive;   // Source: its archive name as told
    FileIdentity identity;
    std::int64_t size;
    ArchiveRouteId route;
    long number;                  // Message: the number of its final name (0 plain)
    unsigned long processNumber;  // Header
};

// --- Writing ---

// Starts the journal of a batch under the first free journal name of the archive folder.
[[nodiscard]] SysError journal_begin(const HeldFolder& archiveFolder);
bool journal_is_open();
// The name of the journal being written.
const char* journal_current_name();
// Appends one record; a failure is kept and given by the next journal_flush.
void journal_append(const JournalRecord& record);
// Where the next record will stand in the file.
std::int64_t journal_offset();
// Hands every record so far to the system; the first failure of any append since.
[[nodiscard]] SysError journal_flush();
// Closes the journal and deletes it: the batch is done.
[[nodiscard]] SysError journal_remove(const HeldFolder& archiveFolder);
// Puts the journal on stable storage where files are flushed one by one (the flush of its
// volume does it elsewhere).
[[nodiscard]] SysError journal_sync();
// Closes the journal and leaves it as it is: for a person to look at.
void journal_close_kept();

// --- Reading ---

// Why a journal cannot be read: a line that is cut, changed or of no known form.
enum class ReadOutcome { Record, End, Damaged, Failed };

// Opens a journal for reading; it may be the one being written (flushed before).
[[nodiscard]] SysError journal_reader_open(const HeldFolder& archiveFolder, const char* name);
void journal_reader_close();
// Reads from offset on.
[[nodiscard]] SysError journal_reader_seek(std::int64_t offset);
// The next record, checked: every name one entry name, every folder one the record may
// name, numbers in their bounds.
ReadOutcome journal_read(JournalRecord& record, SysError& error);
