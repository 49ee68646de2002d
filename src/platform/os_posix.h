// What the two POSIX files of the platform (os_posix.cpp, os_linux.cpp) share, for them alone.
#pragma once

#include <cstdint>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/os.h"

namespace posix {

inline int descriptor_of(OsHandle handle) { return static_cast<int>(handle); }

inline void close_quietly(int descriptor)
{
    if (descriptor >= 0) {
        (void)::close(descriptor);  // only held to walk or ask, or already failed: nothing to tell
    }
}

inline void identity_of(const struct stat& status, FileIdentity& identity)
{
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.objectHigh = 0;
    identity.object = static_cast<std::uint64_t>(status.st_ino);
}

// A time of the system's as nanoseconds since 1970-01-01 00:00 UTC.
inline std::int64_t nanoseconds_of(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + static_cast<std::int64_t>(time.tv_nsec);
}

// The number that changes whenever a file's bytes or its entry change: the later of its two
// times of change.
inline std::int64_t change_stamp_of(const struct stat& status)
{
    std::int64_t modified = nanoseconds_of(status.st_mtim);
    std::int64_t changed = nanoseconds_of(status.st_ctim);
    return modified > changed ? modified : changed;
}

}  // namespace posix
