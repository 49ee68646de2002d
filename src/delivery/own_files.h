// The tool's own files in the folders it shares with others: the staging folders and the
// journals. Every one the run makes is made under a name no entry has (an entry already
// there is never adopted: the next name is taken), held by the run to its end, and checked
// to be what was made. Every one a run finds that it did not make is trusted only when it
// belongs to the run's own account (or root), no other account may change it, and its folder
// lets no other account replace it; one another run holds is left to that run. Any other is
// told, and left alone.
#pragma once

#include "core/growing.h"
#include "delivery/failure.h"
#include "delivery/state.h"

// --- Of this run ---

// The run's staging folder in folder, made the first time a file is staged there; the
// batch's journal first, when the batch has none yet. A journal that cannot be made is the
// failure of the file that needed it, and so is a staging folder.
enum class StagingStep { Ready, Journal, Folder };
struct [[nodiscard]] StagingResult {
    StagingStep failedAt;  // Ready when both are there
    SysError error;
};
StagingResult ensure_staging(DeliveryState& state, FolderId folder);

// The path a line shows for an entry of a staging folder of the run.
ShownPath shown_staged(const DeliveryState& state, FolderId folder, const char* name);

// At the end of the run: the run's staging folders are removed.
void remove_own_staging(DeliveryState& state);

// --- Of earlier runs ---

// An entry of the tool's form that the run found: a journal of SourceArchiveFolder, or a
// staging folder of it or of an output folder.
struct Leftover {
    FolderId folder;
    EntryName name;
    unsigned long journal;  // its number, 0 for a staging folder
};

struct Leftovers {
    Growing<Leftover> trusted;
    Growing<Leftover> untrusted;
};

// Whether the name listed in folder is one of the tool's form, and then notes it as trusted or
// not. The caller lists each folder once, with the names the memory of names needs.
bool note_leftover(Leftovers& leftovers, FolderId folder, const char* name);

// Tells each untrusted leftover once, in the order of the folders and of the names' bytes:
// "Ajon tiedostoa ei käytetä, koska sitä voi muuttaa toinen käyttäjä: " and its path.
void tell_untrusted(Leftovers& leftovers);

// Removes the trusted staging folders that no kept journal names and no other run holds,
// and what they hold.
void remove_leftover_staging(DeliveryState& state, const Leftovers& leftovers);

// Whether an entry that a journal of the run's own names as a staging folder may be used: a
// folder of the run's own account that no other may change, in a folder that keeps it. Held
// and locked in staging when it is; false when it is not there or is not such a folder, or
// another run holds it (busy then).
bool hold_leftover_staging(HeldFolder& staging, FolderId folder, const char* name, bool& busy);
// Removes what such a held staging folder holds, and the folder; lets it go.
void remove_held_staging(HeldFolder& staging, FolderId folder, const char* name);
