// The order of the lines: each material file's lines stand together, in the order of the
// files, although the files of a batch are split one after another and delivered together at
// its commit. A file whose earlier files are all told tells its lines at once (it is live);
// the lines of a later file wait in a queue until every file before it is told.
//
// A message's "Kirjoitetaan " line needs its final name: from the names the run keeps of the
// batch (kept_names.h), or, for a batch too large to keep them all, from the journal, read
// back once at the commit for the lines and the renames together (batch.cpp).
#pragma once

#include "delivery/failure.h"
#include "delivery/state.h"

// Whether the file at index tells its lines now: every earlier file of the batch is told,
// and none of its own waits.
bool is_live(const DeliveryState& state, int index);

// Whether a file may start in the batch: there is room for the most lines it can add before
// it is told.
bool room_for_lines(DeliveryState& state);

// A line of the file at index: told now, or queued.
void line_of(DeliveryState& state, int index, const char* text, const char* detail, Indent indent,
             DetailPlace place);
void error_line_of(DeliveryState& state, int index, SysError error, Indent indent);
void path_line_of(DeliveryState& state, int index, const ShownPath& path, Indent indent);
// The lines of a failure (failure.h) of the file at index.
void failure_lines_of(DeliveryState& state, int index, const Failure& failure);
// The same, told at once: a failure of no file, or of the live one.
void tell_failure(const Failure& failure);

// The "Kirjoitetaan " lines of the file's messages from to to: told now when the file is live
// and their names are kept, else queued.
void message_lines_of(DeliveryState& state, int index, int from, int to);

// The line of one message file.
void tell_message_line(FolderId folder, const char* name);

// Tells the lines every file up to index has waiting, in their order, as far as each file is
// complete; stops at the first file that is not. The lines of a waiting file's messages
// whose names are not kept stay queued for the commit's walk (take_deferred_lines).
void tell_up_to(DeliveryState& state, int index);

// The commit's walk over a file's messages tells the lines that waited for it: which of the
// file's messages have a queued line whose name is not kept (from, to), or none (-1, -1).
// After the walk, flush_after_deferred tells the file's remaining queued lines.
void deferred_range(const DeliveryState& state, int index, int& from, int& to);
void flush_after_deferred(DeliveryState& state, int index);
// Tells every queued line of the file, the message lines that waited among them (from the
// journal where their names are not kept): a waiting file that fails before the walk.
void flush_all(DeliveryState& state, int index);

// Forgets every queued line: the batch is done.
void clear_lines(DeliveryState& state);
