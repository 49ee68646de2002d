// The record of the folders a run names files into, so that a full folder is not read again:
// at the end of a clean run, each folder's stamp (its identity and the times of its last
// change of entries and of its contents, in nanoseconds) and the memory of its names are
// kept in a note of the run's own on FinvoiceArchiveFolder (an extended attribute: no entry
// of any folder, so no listing or search shows it). The next run takes the memory
// instead of the folder's listing when the folder's stamp is what the record holds: every
// create, delete or rename in a folder sets its time of change, which no program can set
// back. The record is trusted only when it is the run's own (own_files.h), younger than a
// day, and written later than one timestamp tick after the folder's last change (a change
// within the same tick could leave the time as it was), and only for a folder whose time of
// change moved with each step of this run's test file (a file system that tells changes
// apart that finely). A record that is lost or stale only means a listing.
#pragma once

#include "delivery/state.h"

// The folders the run names files into, in the folders' order, with the slot and form of
// their names in the memory: the archive folder and each kind's output folder.
inline constexpr int kNamedFolderCount = 1 + kKindCount;
FolderId named_folder(int index);

// At the run's start, before the folders are listed: the record of the last clean run read;
// fromRecord[index] tells for each named folder whether its names came from the record (it
// need not be listed). The record stays until the run's end replaces or removes it.
void take_folder_record(DeliveryState& state, bool (&fromRecord)[kNamedFolderCount]);

// A folder of fewer names is listed by every run: reading it costs less than watching it.
inline constexpr long kRecordedNamesMin = 2000;

// Begins to watch the named folders, before they are listed: at the end of the run, a change
// of any of their entries that the run did not make itself means a listing next time.
void watch_named_folders(DeliveryState& state);

// Once the folders are listed: the watch ended at once where no folder is one the record may
// hold, so that the system frees it while the run works.
void settle_watch(DeliveryState& state);

// Notes an entry of a named folder that the run itself makes, removes or renames in or out.
void note_own_change(DeliveryState& state, FolderId folder, const char* name);

// The run leaves something of its own in folder for a later run to find (a journal kept, a
// staging folder that could not be removed): the record holds nothing of that folder.
void list_next_time(DeliveryState& state, FolderId folder);

// At the end of a clean run: the record of each named folder whose memory is whole and in
// which nothing but the run changed an entry, in place of the one the run found.
void leave_folder_record(DeliveryState& state);

// At the end of any other run: the watch ended and the record the run found removed.
void drop_folder_record(DeliveryState& state);
