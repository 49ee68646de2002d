// One run's delivery state, for the delivery room alone: the staging folders, the journal,
// the material files of the open batch and their lines, the names their messages were given,
// and the message being written. The stories of the room each take what they use of it:
// batch.cpp (the protocol of a batch), message_writer.cpp (a message into its staged file),
// lines.cpp (the order of the lines), recovery.cpp (a crashed run's journals finished),
// own_files.cpp (the tool's own files: made, held, trusted or told).
#pragma once

#include <cstdint>

#include "core/growing.h"
#include "core/names.h"
#include "core/run_settings.h"
#include "delivery/bounds.h"
#include "delivery/journal.h"
#include "messages/report.h"
#include "platform/platform.h"

// --- The staging folders ---

// A staging folder of this run inside one of the folders it names files into: made by it,
// held and locked to the end of the run.
struct StagingFolder {
    HeldFolder held;
    EntryName name;
};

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
    int firstMessage;          // the batch-wide number of its first message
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
    int from;   // Messages: the file's messages from
    int count;  // to from + count
};

// --- The names of the batch's messages ---

// One message as the delivery knows it: where it is, its final name and number, and the
// identity of the file written.
struct MessageName {
    FolderId folder;
    EntryName name;
    long number;
    FileIdentity identity;
};

// A message whose planned final name another program took before the commit: it has the
// next free one.
struct RenamedMessage {
    int file;
    int ordinal;
    FolderId folder;
    EntryName name;
    long number;
};

// --- The message being written ---

enum class MessageFailure { None, Create, Write, Close, Query, NoName, JournalCreate, Stopped };

struct MessageInWork {
    MessageKind kind;
    FolderId folder;
    unsigned char* buffer;  // kMessageBufferSize bytes, taken at the first message
    std::int64_t length;
    bool provisional;  // its bytes go to a file under a provisional name
    EntryName provisionalName;
    FileStream stream;
    MessageFailure failure;
    SysError error;
    SysError closeError;   // a close that failed after a failed write
    EntryName failedName;  // the name its failure line tells
    ShownPath failedBase;  // NoName: the path before its suffix
};

// --- What earlier runs left ---

// A material file named by a journal kept for a person: while the journal stands, the file is
// not delivered again, for part of it may be delivered.
struct KeptSource {
    FileIdentity identity;
    unsigned long journal;  // its journal's number
};

// A staging folder of a kept journal, or one of a journal another run holds: left as it is.
struct SparedFolder {
    FolderId folder;
    EntryName name;
};

// --- The run's delivery ---

struct DeliveryState {
    // The identity of the run's source folder, which marks its journals, and the number of
    // its configuration, which names its staging folders.
    FileIdentity sourceFolder;
    unsigned long configuration = 1;

    StagingFolder staging[FolderCount];
    unsigned long stagingCounter = 0;
    unsigned long provisionalCounter = 0;

    JournalWriter journal;
    JournalReader reader;     // the batch's journal read back, from the first read to the batch's end
    bool readerOpen = false;

    Growing<BatchFile> batch;  // at most kBatchFilesMax
    std::int64_t batchBytes = 0;
    std::int64_t batchStarted = 0;
    bool batchCommitted = false;  // the journal's commit line is on stable storage: the batch is finished whatever comes
    ArchiveRouteId chosenRoute = ArchiveRouteId::Copy;

    Growing<QueuedLine> queued;
    Growing<char> queuedText;

    // The names of the batch's messages, in their order, as far as they fit: kept[k] is where
    // message k's name stands in keptBytes.
    int messageCount = 0;  // messages planned in this batch so far
    Growing<std::int32_t> kept;
    Growing<unsigned char> keptBytes;
    std::int64_t unkeptFrom = 0;  // where the record of the first message not kept stands in the journal
    Growing<RenamedMessage> renamed;

    // Of each folder the run names files into (the archive folder, then each kind's output
    // folder): whether the memory holds every name of it, from its listing or its record, so
    // that the record the run leaves may hold it.
    bool namesWhole[1 + kKindCount] = {};
    // What the run itself made, removed or renamed in those folders since it began to watch
    // them: each change as a number of its folder and name (own_change_key), so that any other
    // change seen tells that the folder's names are not all known.
    FolderWatch watch;
    bool recordStands = false;  // the record of the folders stands on FinvoiceArchiveFolder
    Growing<std::uint64_t> ownChanges;

    Growing<KeptSource> keptSources;
    Growing<SparedFolder> spared;
    unsigned long holdingJournal = 0;  // a kept journal whose sources cannot all be read: every material file waits for it

    MessageInWork message;
    FileStream output;  // a staged message file being written
    FileStream copy;    // an archive copy being written
    FileStream source;  // a parked material file opened again
};

inline HeldFolder& held(FolderId folder) { return runSettings.heldFolder[static_cast<std::size_t>(folder)]; }
