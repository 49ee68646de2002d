// The names of the files the run creates: message files named from element values, and
// archive copies named as their material file. Both take the first free name: the plain
// one, else "_" and the first free number up to 999999 (a message file with an empty name
// part is numbered without the "_" and never plain). One function takes a free name for an
// entry by renames that never replace one, and checks that what arrived is the entry meant:
// the commit, the archive step and the finishing of a crashed run all ask it.
#pragma once

#include <cerrno>
#include <cstdint>

#include "core/names.h"
#include "core/result_code.h"
#include "platform/platform.h"

// How a name is numbered: a message file ("_N" or "N" before ".xml") or an archive copy
// ("_N" before the last "." of the name).
enum class NameForm { Message, Archive };

// Candidate number of a base: for a message the base is its sanitized name part and the
// candidate is cut so that it fits kEntryNameMax with its suffix (".xml", "_N.xml",
// "N.xml"); for an archive copy the base is the material file's name. False when the
// candidate cannot be formed (an archive name that would grow past the limit, or a number
// not tried for the form: 0 for an empty name part).
bool name_candidate(NameForm form, const char* base, int baseLength, long number, EntryName& candidate);

// The base a final message name was made of, as it stands in the name: the name without
// its suffix and its number.
int base_length_of(const EntryName& name, long number);

// The number the first free name of a base is searched from: 0 for a plain name, 1 for an
// empty name part of a message.
long first_number(NameForm form, int baseLength);

// What the look for a free name found: a name, every number taken, or a failure (a query
// that failed, or a name that cannot be formed: one the file system would refuse).
enum class FreeOutcome { Free, AllTaken, Failed };

// The first free name of base in folder from number first on, by the existence query alone:
// the number and name of the first candidate under which no entry exists (Free); the error
// of a failed query (Failed), with the name it asked for.
struct [[nodiscard]] FreeName {
    FreeOutcome outcome;
    long number;
    EntryName name;
    SysError error;
};
FreeName find_free_name(const HeldFolder& folder, NameForm form, const char* base, int baseLength, long first);

// How one candidate name went for whoever tries to put a file under it: the file is there
// now, the name is taken, or the try failed (error).
enum class PlaceOutcome { Placed, Taken, Failed };
struct [[nodiscard]] PlaceResult {
    PlaceOutcome outcome;
    SysError error;
};

// The first candidate of base from number first on under which place(candidate, number)
// puts the file: Free with that name and number, AllTaken, or Failed (a name that cannot be
// formed, or the failed try, with the name it tried).
template <typename Place>
FreeName first_free_name(NameForm form, const char* base, int baseLength, long first, Place&& place)
{
    FreeName result{FreeOutcome::AllTaken, -1, {}, kNoError};
    for (long number = first < first_number(form, baseLength) ? first_number(form, baseLength) : first;
         number <= kNameNumberMax; ++number) {
        if (!name_candidate(form, base, baseLength, number, result.name)) {
            result.outcome = FreeOutcome::Failed;
            result.error = SysError{ENAMETOOLONG};  // the name cannot be formed within the limit
            return result;
        }
        PlaceResult placed = place(result.name, number);
        if (placed.outcome == PlaceOutcome::Failed) {
            result.outcome = FreeOutcome::Failed;
            result.error = placed.error;
            return result;
        }
        if (placed.outcome == PlaceOutcome::Placed) {
            result.outcome = FreeOutcome::Free;
            result.number = number;
            return result;
        }
    }
    return result;
}

// Gives the entry fromName of from the first free name of base in to, from number first on,
// by renames that never replace an entry, and makes sure it moves the entry of identity: it
// is checked under fromName before the rename (where the caller has not just done so), and,
// where others may write the folder, under its new name after it, and moved back when it is
// not that entry. Entries are compared by their numbers on their volume (same_object).
enum class TakeCheck { Before, After, BeforeAndAfter };
enum class TakeOutcome {
    Taken,       // under name now
    AllTaken,    // every number taken
    Failed,      // a rename failed (error), or the name cannot be formed; nothing moved
    Gone,        // no entry under fromName: nothing moved
    Unknown,     // what stands under fromName cannot be told (error): nothing moved
    NotTheFile,  // another entry stood under fromName: nothing moved, or moved back
    Stuck,       // another entry arrived under name and cannot go back: it stays there
};
struct [[nodiscard]] TakenName {
    TakeOutcome outcome;
    long number;
    EntryName name;  // the name taken, or the one the failure concerns
    SysError error;
};
TakenName take_free_name(const HeldFolder& from, const char* fromName, const FileIdentity& identity,
                         const HeldFolder& to, NameForm form, const char* base, int baseLength, long first,
                         TakeCheck check);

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
// The number to search from in folder, a number the listing gave checked: when the candidate
// before it is no longer taken, the first number.
long checked_start(int folderSlot, NameForm form, const HeldFolder& folder, const char* base, int baseLength);
// Every candidate of base below next is taken now.
void remember_taken_below(int folderSlot, const char* base, int baseLength, long next);
// The run deleted files where it names files: what it noted may no longer hold.
void forget_taken_names();

// What the memory holds of one folder's names, for the record a clean run leaves of its
// folders (folder_record.h): each base by its key, and its number. At most room of them;
// how many.
struct RememberedName {
    std::uint64_t hash;
    std::uint32_t check;
    std::uint32_t length;
    long next;
};
int remembered_names(int folderSlot, RememberedName* names, int room);
// A name of the record, taken as one the listing gave (checked before it is used).
void remember_name(int folderSlot, const RememberedName& name);

// The listing of a folder at the start of the run: each entry's name, then the end of the
// folder. The names of the form's numbered candidates fill the memory.
void listing_begin(int folderSlot, NameForm form);
void listing_name(const char* name);
void listing_end();
