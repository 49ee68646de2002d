// Failure injection for the tests: the platform front asks here before each call to the
// system whether that call is to fail. In the product build the answer is always no and
// costs nothing; only the test build links fault_injection.cpp.
//
// Rules, separated by commas: op[@text][#N[+]][=errno]
//   op     one of the names of the operation table below
//   @text  only calls whose path contains text count (all calls when left out)
//   #N     the N-th counted call fails (the first when left out); #N+ that and every later one
//   =errno the error number the failure leaves (EIO when left out); a query failing
//          with EEXIST (17) answers that the name is taken, a lease failing with EAGAIN
//          (11) that the file is being written, a lock failing with EAGAIN that another
//          run holds it
//   =hook  instead of failing, the call first runs the shell command in FVS_HOOK and then
//          goes on: another process acting at that very moment of the run
// and grow@text[#N]=BYTES, which adds BYTES to the size reported for a file whose path
// contains text (in a directory search and for an open stream), from the N-th such report on.
#pragma once

#include <cstdint>

// The operations the rules name, once each: the enum and the rules' names come from here.
#define FVS_FAULT_OPERATIONS(X)                                                                  \
    X(Query, "query")            /* existence query */                                          \
    X(MakeDir, "mkdir")          /* create one folder level */                                  \
    X(Delete, "delete")          /* delete a file or an empty folder */                         \
    X(OpenRead, "open_read")     /* open for binary or text reading */                          \
    X(OpenWrite, "open_write")   /* open for writing, creating, emptying or appending */        \
    X(Create, "create")          /* create a new file exclusively */                            \
    X(Seek, "seek")                                                                             \
    X(Read, "read")              /* one read from the file into a stream's buffer, or a block */ \
    X(Write, "write")            /* one stream_write call, or cutting a file to length zero */   \
    X(Close, "close")                                                                           \
    X(Size, "size")              /* the size or the last change of an open stream */            \
    X(Search, "search")          /* the start of a directory search */                          \
    X(Identity, "identity")      /* the identity of an entry, a folder or an open stream */     \
    X(Lease, "lease")            /* taking a read lease (first call) or asking whether broken */ \
    X(Lock, "lock")              /* trying a lock (first call) or waiting for it (the next) */  \
    X(Rename, "rename")          /* give an entry a new name, never replacing one */            \
    X(SyncFile, "sync_file")     /* put one file's bytes on stable storage */                   \
    X(SyncVolume, "sync_volume") /* put the files written on a folder's volume on stable storage */ \
    X(SyncFolder, "sync_folder") /* put a folder's entries on stable storage */

enum class FaultOp : int {
#define FVS_FAULT_ENUM(name, text) name,
    FVS_FAULT_OPERATIONS(FVS_FAULT_ENUM)
#undef FVS_FAULT_ENUM
    Count
};

#if defined(FVS_FAULT_INJECTION) && FVS_FAULT_INJECTION

// True when this call is to fail; then errorNumber is the error it leaves.
bool fault_fails(FaultOp op, const char* path, int& errorNumber);
std::int64_t fault_size_bias(const char* path);

// Whether the clock of spans stands still (FVS_CLOCK_FROZEN set): a run's batches then end
// by their files and bytes alone, so that a sweep's runs make the same calls each time.
bool fault_clock_frozen();

// Seconds the calendar clock is put ahead (FVS_CLOCK_AHEAD, whole seconds): a run that is
// told it starts that much later, as a run a day after the last one does.
std::int64_t fault_clock_ahead_seconds();

// Replaces the rules; false when the text cannot be read (the rules are then cleared).
bool fault_configure(const char* rules);
void fault_reset();

// How many times the operation was asked about since the start, whatever the rules: the
// sweeps fail each of those calls in turn. Its name as the rules spell it.
long long fault_calls(FaultOp op);
const char* fault_op_name(FaultOp op);

#else

inline bool fault_fails(FaultOp, const char*, int&) { return false; }
inline std::int64_t fault_size_bias(const char*) { return 0; }
inline bool fault_clock_frozen() { return false; }
inline std::int64_t fault_clock_ahead_seconds() { return 0; }

#endif
