// Finishing what a crashed run left: a journal of the run's own that no live run holds is read
// as outside input and its batch finished (the renames not yet made, then each archive step),
// or undone when it never committed, or told and kept for a person when it cannot be finished
// safely. For the delivery room alone.
#pragma once

#include "core/growing.h"
#include "delivery/free_names.h"
#include "delivery/journal.h"
#include "delivery/state.h"

// What the journal says of one material file of the batch.
struct RecoveredFile {
    bool defined;   // a readable Source record names it
    bool voided;    // rolled back
    bool told;      // its lines were all written by the run that wrote the journal
    bool finished;  // its archive step has been taken by this run
    bool problem;   // something of it cannot be finished: the journal is kept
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

// One journal being finished.
struct Recovery {
    DeliveryState* state;
    unsigned long number;
    EntryName journal;
    Growing<RecoveredFile> files;  // by their index in the batch
    bool hasStaging[FolderCount];
    EntryName stagingName[FolderCount];
    HeldFolder staging[FolderCount];  // held while the journal is finished
};

// The "Käsitellään " line of the file, once, before its first line of the finishing.
void recovery_header(Recovery& recovery, RecoveredFile& file);
// Tells that the file cannot be finished, once: the journal is kept for a person.
void recovery_problem(Recovery& recovery, RecoveredFile& file);
// Tells the "Arkistoidaan " line of the file's archive name where its run had not.
void recovery_archived(Recovery& recovery, RecoveredFile& file, const EntryName& name);
// Whether the material file stands in the source folder as the journal has it: the same file,
// of the same size.
bool source_as_journaled(Recovery& recovery, const RecoveredFile& file);
// Whether the file of identity stands in folder under the first-free name from number on
// (or, from 0, under any earlier one): where a rename made before the crash put it.
bool stands_under(FolderId folder, NameForm form, const char* base, int baseLength, long number,
                  const FileIdentity& identity, EntryName* where);

// The journals the run found in SourceArchiveFolder and trusts, in the order of their numbers:
// each finished, undone, or kept for a person; a journal another run holds is left to it.
// A kept journal gives its code in firstFileFailure.
void recover_journal(DeliveryState& state, unsigned long number, const EntryName& name, ResultCode& firstFileFailure);
