// The journal of a batch: a file of the tool's own form in SourceArchiveFolder that holds what
// a later run needs to finish the batch's delivery without reading the sources again. It is
// made when the batch stages its first file, written as the batch's files are made, gets a
// commit line before the first final name is given, and is removed when the batch is done. A
// run that finds one finishes that delivery first.
//
// The journal is text, one record a line, each line ending in a checksum of its own, so that a
// line cut short by a crash or changed by anyone is known as such and the lines after it can
// still be read. Names are written as their length and their bytes (a name the tool holds has
// no control byte, so no name makes a line of its own); journals of the earlier form, which
// wrote names in hex, are still read.
//
// Here a record is only written exactly and read back checked: what the records mean, and how
// a later run finishes a journal's delivery, is the delivery's (batch.cpp, recovery.cpp).
#pragma once

#include <cstdint>

#include "core/message_kind.h"
#include "core/names.h"
#include "platform/platform.h"

// How a material file reaches the archive: renamed into it on its own volume, or copied
// there and then deleted. The routes' rows are in archive_routes.h.
enum class ArchiveRouteId : int { Rename = 0, Copy = 1 };
inline constexpr int kArchiveRouteCount = 2;

// --- Records ---

enum class RecordType : char {
    Header = 'H',    // the journal's form, the run that wrote it and the identity of its source folder
    Staging = 'S',   // a staging folder of the run: folder, name
    Source = 'F',    // a material file: index, name, identity, size, route, archive name
    Message = 'M',   // index, folder, final name, its number, identity of the file
    Renamed = 'N',   // a message's final name was taken since it was planned: index, ordinal, name, number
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
    EntryName name;      // Staging: the staging folder; Source: the material file; Message, Renamed: final; Copy: staged
    EntryName archive;   // Source: its archive name as told
    FileIdentity identity;  // Header: of the source folder; Source, Message, Copy: of the file
    std::int64_t size;
    ArchiveRouteId route;
    long number;                  // Message, Renamed: the number of its final name (0 plain)
    int ordinal;                  // Renamed: which message of its material file, from 0
    unsigned long processNumber;  // Header
};

// --- Writing ---

// The journal being written: its stream, its name, how much it holds, and the first failure
// of an append since the last flush.
struct JournalWriter {
    FileStream stream;
    EntryName name;
    std::int64_t written = 0;
    SysError failure;
};

// Starts a journal under the first name of its form that no entry has, in the archive
// folder: made so that no other account may open it, held (locked) by this run, and checked
// to be the file under that name. The names have no upper bound: entries another account
// put under journal names are passed over. Its header names the run's source folder by its
// identity: a run of another source folder that shares the archive folder leaves it alone.
[[nodiscard]] SysError journal_begin(JournalWriter& journal, const HeldFolder& archiveFolder,
                                     const FileIdentity& sourceFolder);
bool journal_is_open(const JournalWriter& journal);
// Appends one record; a failure is kept and given by the next journal_flush.
void journal_append(JournalWriter& journal, const JournalRecord& record);
// Hands every record so far to the system; the first failure of any append since.
[[nodiscard]] SysError journal_flush(JournalWriter& journal);
// Puts the journal on stable storage where files are flushed one by one (the flush of its
// volume does it elsewhere).
[[nodiscard]] SysError journal_sync(JournalWriter& journal);
// Closes the journal and deletes it: the batch is done.
[[nodiscard]] SysError journal_remove(JournalWriter& journal, const HeldFolder& archiveFolder);
// Closes the journal and leaves it as it is: for a later run or a person.
void journal_close_kept(JournalWriter& journal);

// --- Reading ---

// What one read gives: a record, the end, a line that is cut, changed or of no known form
// (the reader goes on with the next line), or a failed read.
enum class ReadOutcome { Record, End, Damaged, Failed };

// The forms a journal has been written in: the earlier names in hex, today's as bytes.
enum class JournalForm { Unknown, Hex, Bytes };

struct JournalReader {
    FileStream stream;
    JournalForm form = JournalForm::Unknown;  // from its header; Unknown until a header is read
};

// Opens a journal for reading; it may be the one being written (flushed before).
[[nodiscard]] SysError journal_reader_open(JournalReader& reader, const HeldFolder& archiveFolder, const char* name);
// Reads a journal from a stream already open (the fuzz target's bytes in memory).
void journal_reader_take(JournalReader& reader);
void journal_reader_close(JournalReader& reader);
// Reads from offset on.
[[nodiscard]] SysError journal_reader_seek(JournalReader& reader, std::int64_t offset);
// The next record, checked: every name one entry name of the form its record may hold, every
// folder one the record may name, every number within the bound of its field.
ReadOutcome journal_read(JournalReader& reader, JournalRecord& record, SysError& error);
