// The bounds of a batch, and what follows from them, in one place: how many material files
// and bytes one batch holds, and so how far a journal's file indexes may reach when a later
// run reads them, and how much the run keeps in memory for the lines and names of a batch.
#pragma once

#include <cstdint>

// A batch ends when it holds kBatchFilesMax material files or kBatchBytesMax bytes of message
// files and archive copies, when kBatchMilliseconds have passed since its first file, before
// a file larger than kSmallFileBytes (which then starts a batch of its own), and at the end
// of each pattern. A crash re-does at most one batch.
inline constexpr int kBatchFilesMax = 256;
inline constexpr std::int64_t kBatchBytesMax = std::int64_t{64} << 20;
inline constexpr std::int64_t kBatchMilliseconds = 1000;
inline constexpr std::int64_t kSmallFileBytes = std::int64_t{1} << 20;

// A journal names the material files of one batch by their place in it: a later run accepts
// no index at or past the batch bound.
inline constexpr int kJournalIndexMax = kBatchFilesMax - 1;

// Message bytes kept in memory before they go to a file of their own: a message that fits is
// written once its name is known; a larger one goes to a file under a provisional name.
inline constexpr std::int64_t kMessageBufferSize = 256 * 1024;

// The names of the batch's messages kept in memory for their lines and their renames, so
// that the journal is not read back for them: as many as fit in this many bytes (a name and
// its identity take some 70). The messages beyond are told and renamed from one reading of
// the journal at the commit.
inline constexpr std::int64_t kKeptNamesBytesMax = std::int64_t{1} << 20;

// The lines kept for the files that wait for an earlier file of their batch: every file is
// started only with room for the most lines it can add before it is told (a message's lines
// are kept as one count, however many messages it has).
inline constexpr int kLinesPerFileMax = 24;
inline constexpr int kQueuedLinesMax = kBatchFilesMax * kLinesPerFileMax;
