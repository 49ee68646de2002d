// Journal lines as a run writes them, for tests that lay a journal in the archive folder: the
// content, a blank, "*" and the content's checksum; names as their length and their bytes; a
// file's identity as the system tells it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace journal_lines {

inline std::string line_of(const std::string& content)
{
    std::uint32_t hash = 2166136261U;
    for (unsigned char byte : content) {
        hash = (hash ^ byte) * 16777619U;
    }
    char sum[16];
    std::snprintf(sum, sizeof(sum), " *%08x\n", static_cast<unsigned>(hash));
    return content + sum;
}

inline std::string name(const std::string& text) { return " " + std::to_string(text.size()) + ":" + text; }

// " volume 0 inode" of the entry at path, or "" when it cannot be asked.
inline std::string identity(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return "";
    }
    return " " + std::to_string(static_cast<unsigned long long>(status.st_dev)) + " 0 " +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

inline long long size_of(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

}  // namespace journal_lines
