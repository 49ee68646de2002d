// Failure injection for the tests: the operating system layer asks here before each call
// whether that call is to fail. In the product build the answer is always no and costs
// nothing; only the test build links fault_injection.cpp.
//
// Rules, separated by commas: op[@text][#N[+]][=errno]
//   op     one of the names in faultOpNames below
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

enum class FaultOp : int {
    Query,      // existence query
    MakeDir,    // create one directory level
    Delete,     // delete a file
    OpenRead,   // open for binary or text reading
    OpenWrite,  // open for writing, creating or emptying
    Create,     // create a new file exclusively
    Seek,
    Read,       // one read from the file into a stream's buffer, or a block read
    Write,      // one stream_write call
    Close,
    Size,       // the size of an open stream
    Search,     // the start of a directory search
    Identity,   // the identity of a path or an open stream
    Lease,      // taking a read lease (first call) or asking whether it was broken (later ones)
    Lock,       // trying a folder lock (first call) or waiting for it (the next)
    Rename,     // give a file its final name, never replacing an entry
    SyncFile,   // put one file's bytes on stable storage
    SyncVolume, // put the files written on a folder's volume on stable storage
    SyncFolder, // put a folder's entries on stable storage
    Count
};

#if defined(FVS_FAULT_INJECTION) && FVS_FAULT_INJECTION

// True when this call is to fail; then errorNumber is the error it leaves.
bool fault_fails(FaultOp op, const char* path, int& errorNumber);
std::int64_t fault_size_bias(const char* path);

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

#endif
