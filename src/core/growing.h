// An array that grows as it is used, from a small start up to a bound of its own: what a run
// keeps for the files, lines and names of a batch takes the memory that batch needs, not what
// the largest batch could. When the system gives no more memory, or the bound is reached, the
// array says so and stays as it was: the caller then takes the way that needs no more (it
// commits its batch, or reads the journal back).
#pragma once

#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename Item>
struct Growing {
    static_assert(std::is_trivially_copyable_v<Item>, "moved by its bytes");

    Item* items = nullptr;
    int count = 0;
    int room = 0;

    Item& operator[](int index) { return items[index]; }
    const Item& operator[](int index) const { return items[index]; }

    // Room for at least wanted items, at most limit: false when that cannot be had.
    [[nodiscard]] bool reserve(int wanted, int limit)
    {
        if (wanted <= room) {
            return true;
        }
        if (wanted > limit) {
            return false;
        }
        int grown = (room == 0) ? 16 : room;
        while (grown < wanted) {
            grown = (grown > limit / 2) ? limit : grown * 2;
        }
        void* moved = std::realloc(static_cast<void*>(items), static_cast<std::size_t>(grown) * sizeof(Item));
        if (moved == nullptr) {
            return false;
        }
        items = static_cast<Item*>(moved);
        room = grown;
        return true;
    }

    // A new item at the end, zeroed; nullptr when there is no room for it.
    Item* push(int limit)
    {
        if (!reserve(count + 1, limit)) {
            return nullptr;
        }
        Item* item = items + count++;
        std::memset(static_cast<void*>(item), 0, sizeof(Item));
        return item;
    }

    void clear() { count = 0; }
};
