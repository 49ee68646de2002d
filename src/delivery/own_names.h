// The names of the tool's own files: journals and staging folders, the names a staged message
// or an archive copy has before it gets its final one, and the form they all share, which no
// material file and no archive copy may take.
#pragma once

#include "core/names.h"
#include "platform/platform.h"

// Every name of the tool's own starts "~fvs-" and ends ".tmp". A material file named so (in
// any letter case: Windows names know no case) is passed over, so that no file of a sender
// ever stands in the archive, or anywhere the tool cleans, under a name of the tool's.
bool is_reserved_name(const char* name);

// The journal of number (1 on, without bound): "~fvs-journal-N.tmp"; and the number a name of
// that form holds (0 for any other name).
EntryName journal_name(unsigned long number);
unsigned long journal_number_of(const char* name);

// A staging folder of a run in a folder, and the name a copied material file has just before
// it is deleted: "~fvs-", a number, "-", a counter, ".tmp". A staging folder's number is its
// configuration's (configuration_number): runs of other source and archive folders that write
// into the same output folders leave it to the runs of its own, whose journals name it; an
// aside name's is the process number.
EntryName staging_folder_name(unsigned long number, unsigned long counter);
bool is_staging_folder_name(const char* name);
// The number of a name of that form (0 for any other).
unsigned long staging_number_of(const char* name);
// The number of the configuration of a run's source folder and archive folder, from their
// numbers on their volumes (not the volumes': a volume mounted anew may not keep its number):
// never 0.
unsigned long configuration_number(const FileIdentity& sourceFolder, const FileIdentity& archiveFolder);

// The name a message file has in its staging folder until it gets its final name: the final
// name with ".tmp" for its ".xml", so that the staging folder itself holds the run's planned
// names and no two files plan one. False when final does not end in ".xml".
bool staged_name_of(const EntryName& final, EntryName& staged);

// The name of a file in a staging folder whose final name is not known yet (a message larger
// than the memory's buffer, an archive copy): "~" and a counter.
EntryName provisional_name(unsigned long counter);
bool is_provisional_name(const EntryName& name);
