// The one record of a run: every setting, the folder texts, the name templates and the
// log. It lives for the whole run: the command line, the parameter file, the defaults and
// the folder checks fill it, the folders' preparation holds its folders, and the log opens
// in it. A path inside a folder is a value formed from the folder's text (names.h), never
// written into the record.
#pragma once

#include <array>
#include <cstdint>

#include "core/message_kind.h"
#include "core/result_code.h"
#include "core/text.h"
#include "platform/platform.h"

inline constexpr int kParameterFileNameMax = 260;
inline constexpr int kFolderTextRoom = 272;       // a folder text's buffer, as long as one for the test file's path
inline constexpr int kFolderTextMax = 240;        // a normalized folder text, separator included
inline constexpr int kSourcePatternMax = 260;
inline constexpr int kSourcePatternSlots = 5;
inline constexpr int kTemplateTextMax = 500;
inline constexpr int kTemplateTextRoom = 512;
inline constexpr int kTemplatePathSlots = 16;
inline constexpr int kTemplatePathMax = 11;
inline constexpr int kTemplatePathLengthMax = 100;
inline constexpr char kLogName[] = "Log.txt";  // the log, in FinvoiceFolder
inline constexpr int kLogNameLength = static_cast<int>(sizeof(kLogName)) - 1;
inline constexpr int kLogPathRoom = kFolderTextMax + kLogNameLength + 1;  // folder text, "Log.txt", NUL
inline constexpr long kNameNumberMax = 999999;  // the numbers tried to make a file name free
inline constexpr int kSourcePathMax = 259;   // SourceFolder text and a pattern or file name together
inline constexpr int kArchivePathMax = 252;  // an archive path before "_" and up to six digits
inline constexpr int kOutputNameMax = 253;   // a message file's folder text and name part, before the suffix

// The key of each folder as the parameter file spells it; also the detail of its messages.
inline const char* folder_key(std::size_t folder) { return kFolders[folder].key; }

struct NameTemplate {
    std::array<char, kTemplateTextRoom> templateText;
    std::array<std::int32_t, kTemplatePathSlots> pathOffsets;
    std::int32_t pathCount;
};

// What a folder's test file showed of the folder's times of change: its stamp before the
// file was made, after it was made and after it went. The delivery takes its record of a
// folder's names instead of listing the folder only where the time of change moved with each
// (and the folder is as the record left it before the test file).
struct FolderProbe {
    bool known;
    FolderStamp before;
    FolderStamp made;
    FolderStamp gone;
};

struct RunSettings {
    std::array<char, kParameterFileNameMax + 1> parameterFileName;
    // The command line named the parameter file: then it must exist. Only the default
    // Param.txt may be missing, which means every default.
    bool parameterFileNamed;

    std::array<std::array<char, kFolderTextRoom>, FolderCount> folderText;
    std::array<std::int32_t, FolderCount> prefixLength;

    std::array<std::array<char, kSourcePatternMax + 1>, kSourcePatternSlots> sourceFiles;
    std::int32_t sourceFileCount;

    NameTemplate finvoiceFileName;
    NameTemplate finvoiceReceiverInfoFileName;

    // -1 not given, 0 NO, 1 YES; wherever a flag is used, -1 acts like YES.
    std::int32_t showInfo;
    std::int32_t changeEncodingLabel;  // Change_ISO-8859-15_to_ISO-8859-1

    // SourceFileMinAge: how many seconds a material file that cannot be leased must have
    // been left unchanged before it is taken; -1 not given.
    std::int32_t sourceFileMinAge;

    std::array<char, kLogPathRoom> logPath;  // empty unless the parameter file gives FinvoiceFolder
    FileStream logStream;

    // The eight folders, held open from their preparation on: every entry of theirs is
    // named through them. FinvoiceFolder may be held here earlier, by the log's first line
    // (report.cpp); its preparation then holds it again in the same place.
    std::array<HeldFolder, FolderCount> heldFolder;
    std::array<FolderProbe, FolderCount> folderProbe;
};

extern RunSettings runSettings;

// The name template of a kind, or nullptr for a kind whose files all have one fixed name.
NameTemplate* template_of(MessageKind kind);

// Puts the record into its state at the start of a run: every text empty, no pattern,
// both flags not given, no log path, the log closed.
void reset_run_settings();
