// What the two POSIX files of the platform (os_posix.cpp, os_linux.cpp) share, for them alone.
#pragma once

#include <cstdint>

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

}  // namespace posix
