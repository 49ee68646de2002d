// The delivery of one material file: the files the run creates for it (its message files
// and its archive copy), each written under a temporary name of the tool's own form in its
// folder, and given their final names only when all of them are written and on stable
// storage; or, when anything fails, all of them deleted again, so that nothing of a failed
// material file stays and a later run delivers it once.
#pragma once

#include "core/result_code.h"
#include "core/run_settings.h"
#include "platform/platform.h"

// Starts the list of one material file: empty.
void delivery_begin();

// The number of files on the list.
int delivery_count();

// Creates the temporary file of a message file whose planned final path stands in the room
// of folder's text, nameLength characters of it before the suffix, with suffix number
// number. Created: the file is open in stream and on the list.
CreateOutcome delivery_create_message(FolderId folder, int nameLength, long number, FileStream& stream);

// The same for the archive copy, whose planned path stands in SourceArchiveFolder's room;
// original is the path before numbering (the plain name), number the number taken.
CreateOutcome delivery_create_archive(const char* original, long number, FileStream& stream);

// Puts the listed files on stable storage, gives each its final name (a name taken
// meanwhile by someone else: the next free one, told on a second line), and puts the
// folders' entries on stable storage. A failure is reported; the list then holds each file
// under the name it has, for delivery_roll_back.
ResultCode delivery_commit();

// Deletes every listed file under the name it has now, and tells so in one line, or each
// deletion that failed in its own lines. The list is empty afterwards.
void delivery_roll_back();

// Removes the temporary files of the tool's own form that a run ended by a crash left in
// folder. Failures are not told: a leftover is no message, and the next run tries again.
void delivery_clean_leftovers(FolderId folder);
