// The eight folders: their texts normalized to end with a separator, refused when two are
// the same, each created when missing and proved writable, and refused once more when two
// of them are one folder on disk, all before any source is read.
#pragma once

#include <array>

#include "core/message_kind.h"
#include "core/result_code.h"

// Appends "\" to a text without a trailing separator; returns the new length (the prefix
// length), or 0 when the text is empty or would grow past 240 characters.
int normalize_folder(char* folderText);

// The seven folder texts a folder is compared with; any of them may be nullptr.
using OtherFolders = std::array<const char*, 7>;

// 0 when none of the others is the same folder as text, else the position, 1 to 7, of the
// first that is.
int find_same_folder(const char* text, const OtherFolders& others);

// Before the defaults are filled in: each archive folder the parameter file did not give
// follows its folder when that was given, as the defaults lie inside each other: the
// folder's text, a separator unless it ends with one, and the archive's own name
// (FinvoiceFolder Ostolaskut gives FinvoiceArchiveFolder Ostolaskut\Arkisto).
void follow_archive_folders();

// Normalizes the eight folder texts of runSettings in their fixed order, stores their
// prefix lengths and refuses two that are the same.
ResultCode check_folder_settings();

// Creates the folder when it is missing (one level), holds it open in runSettings, and
// proves that a file can be created in it. Its text is normalized.
ResultCode prepare_folder(FolderId folder);

// After the eight folders are prepared: refuses two settings that lead to one folder on
// disk however they are written, naming the key the text comparison names for that pair.
ResultCode check_folder_identities();
