// The names of the files the run creates: message files named from element values, and
// archive copies named as their material file. Both take the first free name: the plain
// one, else "_" and the first free number up to 999999 (a message file with an empty name
// part is numbered without the "_" and never plain).
#pragma once

#include <cstdint>

#include "core/names.h"
#include "core/result_code.h"
#include "platform/platform.h"

// Every byte but 0-9, A-Z, a-z and "-" becomes "_", up to the NUL.
void sanitize_name(char* name);

// Whether name[0..length) names a device of Windows to every program but one that names files
// as the tool does: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9 (the number also as the
// superscript 1, 2 or 3 of ISO-8859-1) in any letter case, alone or before a dot, blanks before
// the dot not counted ("NUL.xml", "com1.tar.gz", "Aux .txt"). A message file of such a name
// gets "_" after its name part (NUL_.xml), on every system, so that the accounting program that
// imports it opens the file and not the device.
bool names_a_device(const char* name, int length);

// How a name is numbered: a message file ("_N" or "N" before ".xml") or an archive copy
// ("_N" before the last "." of the name).
enum class NameForm { Message, Archive };

// Candidate number of a base: for a message the base is its sanitized name part and the
// candidate is cut so that it fits kEntryNameMax with its suffix (".xml", "_N.xml",
// "N.xml"); for an archive copy the base is the material file's name. False when the
// candidate cannot be formed (an archive name that would grow past the limit, or a number
// not tried for the form: 0 for an empty name part).
bool name_candidate(NameForm form, const char* base, int baseLength, long number, EntryName& candidate);

// The number the first free name of a base is searched from: 0 for a plain name, 1 for an
// empty name part of a message.
long first_number(NameForm form, int baseLength);

// What the look for a free name found: a name, every number taken, or a failure (a query
// that failed, or a name that cannot be formed: one the file system would refuse).
enum class FreeOutcome { Free, AllTaken, Failed };

// The first free name of base in folder from number first on, by the existence query alone:
// the number and name of the first candidate under which no entry exists (Free); the error
// of a failed query (Failed), with the name it asked for.
struct FreeName {
    FreeOutcome outcome;
    long number;
    EntryName name;
    SysError error;
};
FreeName find_free_name(const HeldFolder& folder, NameForm form, const char* base, int baseLength, long first);

// --- The run's memory of names ---
//
// Where to start looking for a base's first free name, so that the k-th file of one name,
// or one more into a folder that already holds thousands of its numbers, asks for a name
// or two and not for every taken one. The memory holds, per folder and base, a number below
// which every candidate is known to be taken: noted by the run as it plans names, and found
// in the listing of each folder at the start of the run. A number the listing gave is
// checked before it is used (the candidate before it must still be taken), since another
// program may have emptied the folder since. The memory is bounded; a base it cannot hold
// is searched from its first number, which gives the same name.

// The number to search from; first_number when nothing is known. fromListing tells that the
// caller must check the candidate before it first.
long remembered_start(int folderSlot, NameForm form, const char* base, int baseLength, bool& fromListing);
// Every candidate of base below next is taken now.
void remember_taken_below(int folderSlot, const char* base, int baseLength, long next);
// The run deleted files where it names files: what it noted may no longer hold.
void forget_taken_names();

// The listing of a folder at the start of the run: each entry's name, then the end of the
// folder. The names of the form's numbered candidates fill the memory.
void listing_begin(int folderSlot, NameForm form);
void listing_name(const char* name);
void listing_end();
