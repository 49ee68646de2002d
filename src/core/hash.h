// FNV-1a, the one hash of the program's own records: the check of a journal line and of the
// folder record, the keys of remembered names and of the run's own changes, the number of a
// configuration. The same bytes give the same number on every system.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kFnv32Offset = 2166136261U;
constexpr std::uint32_t kFnv32Prime = 16777619U;
constexpr std::uint64_t kFnv64Offset = 14695981039346656037ULL;
constexpr std::uint64_t kFnv64Prime = 1099511628211ULL;

// The 32-bit hash of length bytes, from hash (the standard offset unless a caller seeds it).
inline std::uint32_t fnv1a32(const void* bytes, std::size_t length, std::uint32_t hash = kFnv32Offset)
{
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t index = 0; index < length; ++index) {
        hash = (hash ^ at[index]) * kFnv32Prime;
    }
    return hash;
}

// The 64-bit hash of length bytes, from hash.
inline std::uint64_t fnv1a64(const void* bytes, std::size_t length, std::uint64_t hash = kFnv64Offset)
{
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t index = 0; index < length; ++index) {
        hash = (hash ^ at[index]) * kFnv64Prime;
    }
    return hash;
}
