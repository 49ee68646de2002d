// Names and paths as values: the name of one entry of a folder, and the path a line shows
// for it (the folder's text as the checks normalized it, its separator included, then the
// name). Functions return them; nothing writes a path into the run record's folder texts,
// which stay as the checks left them.
#pragma once

#include <cstring>

#include "core/run_settings.h"

// The longest name of one entry that the program gives or takes: the limit of the file
// systems it runs on.
inline constexpr int kEntryNameMax = 255;

struct EntryName {
    char text[kEntryNameMax + 1] = {};
    int length = 0;
};

// name as an EntryName; false (and empty) when it is longer than kEntryNameMax.
inline bool make_entry_name(EntryName& entry, const char* name, std::size_t length)
{
    if (length > static_cast<std::size_t>(kEntryNameMax)) {
        entry.length = 0;
        entry.text[0] = '\0';
        return false;
    }
    std::memcpy(entry.text, name, length);
    entry.text[length] = '\0';
    entry.length = static_cast<int>(length);
    return true;
}

// The separator the program puts between the names of a path it shows: the one its folder
// texts get when they have none.
inline constexpr char kFolderTextSeparatorShown = '\\';

// A folder text (at most kFolderTextMax) and one name.
inline constexpr int kShownPathRoom = kFolderTextMax + kEntryNameMax + 1;

struct ShownPath {
    char text[kShownPathRoom] = {};
    int length = 0;
};

// The path a line shows for the entry name of folder: its text as normalized, then name.
inline ShownPath shown_path(FolderId folder, const char* name)
{
    ShownPath path;
    const char* folderText = runSettings.folderText[static_cast<std::size_t>(folder)].data();
    auto prefix = static_cast<std::size_t>(runSettings.prefixLength[static_cast<std::size_t>(folder)]);
    std::size_t nameLength = std::strlen(name);
    if (nameLength > static_cast<std::size_t>(kEntryNameMax)) {
        nameLength = static_cast<std::size_t>(kEntryNameMax);  // no name the program holds is longer
    }
    static_assert(kFolderTextMax + kEntryNameMax < kShownPathRoom, "a folder text and a name fit");
    std::memcpy(path.text, folderText, prefix);
    std::memcpy(path.text + prefix, name, nameLength);
    path.length = static_cast<int>(prefix + nameLength);
    path.text[path.length] = '\0';
    return path;
}

// The path a line shows for a folder itself: its text without the trailing separator.
inline ShownPath shown_folder(FolderId folder)
{
    ShownPath path;
    const char* folderText = runSettings.folderText[static_cast<std::size_t>(folder)].data();
    auto prefix = static_cast<std::size_t>(runSettings.prefixLength[static_cast<std::size_t>(folder)]);
    std::size_t length = prefix > 0 ? prefix - 1 : 0;
    std::memcpy(path.text, folderText, length);
    path.length = static_cast<int>(length);
    path.text[length] = '\0';
    return path;
}
