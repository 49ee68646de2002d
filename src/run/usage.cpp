// The usage and version texts, and the refusal of an argument that looks like an option but
// is none. The texts are plain ASCII English, unlike the run's Finnish lines, so that they
// read the same on every console whatever its code page. Every list of message kinds and
// folders in the usage comes from the kinds table, so that a new kind is told without an
// edit here; each paragraph is put together first and then wrapped to the usage's width.
#include "run/usage.h"

#include <cstring>

#include "core/message_kind.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"

namespace {

// FVS_VERSION must expand to a quoted string literal: the compiler joins the neighbouring literals
// into one text, and a bare number there would not build. The closing "\n" is what makes
// write_text end the line on the console.
constexpr const char* kVersionLine = "finvoice-split " FVS_VERSION "\n";

// The options, each recognized only as the one argument.
constexpr const char* kHelpOptions[] = {"--help", "-h", "/?"};
constexpr const char* kVersionOption = "--version";

constexpr std::size_t kWidth = 78;  // no line of the usage is longer: a console of 80 columns breaks none

// Inside a paragraph, a blank at which no line may be broken (in a quoted folder name).
constexpr char kFixedBlank = '\x1f';

void write_line_break() { console_write(kConsoleLineBreak, std::strlen(kConsoleLineBreak)); }

// Writes a text of lines as it stands, each "\n" as the console's line break.
void write_text(const char* text)
{
    while (*text != '\0') {
        const char* lineEnd = std::strchr(text, '\n');
        std::size_t length = (lineEnd != nullptr) ? static_cast<std::size_t>(lineEnd - text) : std::strlen(text);
        console_write(text, length);
        if (lineEnd == nullptr) {
            break;
        }
        write_line_break();
        text = lineEnd + 1;
    }
}

// One paragraph put together before it is wrapped.
struct Paragraph {
    char bytes[1536] = {};
    std::size_t length = 0;
};

void add(Paragraph& paragraph, const char* text)
{
    std::size_t length = std::strlen(text);
    if (length > sizeof(paragraph.bytes) - 1 - paragraph.length) {
        length = sizeof(paragraph.bytes) - 1 - paragraph.length;  // the usage's paragraphs fit with room to spare
    }
    std::memcpy(paragraph.bytes + paragraph.length, text, length);
    paragraph.length += length;
    paragraph.bytes[paragraph.length] = '\0';
}

// A folder's default in double quotes, its blanks never a line break.
void add_quoted(Paragraph& paragraph, const char* text)
{
    add(paragraph, "\"");
    std::size_t start = paragraph.length;
    add(paragraph, text);
    for (std::size_t index = start; index < paragraph.length; ++index) {
        if (paragraph.bytes[index] == ' ') {
            paragraph.bytes[index] = kFixedBlank;
        }
    }
    add(paragraph, "\"");
}

// Between the items of a list of count: a comma, and the conjunction before the last.
void add_separator(Paragraph& paragraph, int index, int count, const char* conjunction)
{
    if (index > 0) {
        add(paragraph, index == count - 1 ? conjunction : ", ");
    }
}

// "Finvoice, Finvoiceack and FinvoiceReceiverInfo".
void add_kind_names(Paragraph& paragraph)
{
    for (int kind = 0; kind < kKindCount; ++kind) {
        add_separator(paragraph, kind, kKindCount, " and ");
        add(paragraph, kKinds[static_cast<std::size_t>(kind)].rootName);
    }
}

// A folder's key and its default: SourceFolder ("Saapuneet aineistot"), with after inside
// the parentheses.
void add_folder(Paragraph& paragraph, FolderId folder, const char* after)
{
    const FolderRow& row = kFolders[static_cast<std::size_t>(folder)];
    add(paragraph, row.key);
    add(paragraph, " (");
    add_quoted(paragraph, row.defaultText);
    add(paragraph, after);
    add(paragraph, ")");
}

// "FinvoiceFolder ("Laskut"), ... or FinvoiceReceiverInfoFolder ("Vastaanottoilmoitukset")".
void add_output_folders(Paragraph& paragraph)
{
    for (int kind = 0; kind < kKindCount; ++kind) {
        add_separator(paragraph, kind, kKindCount, " or ");
        add_folder(paragraph, output_folder_of(kind), "");
    }
}

// The name an archive folder that is not given gets inside its folder: what follows the
// folder's default in the archive's default ("Arkisto").
const char* archive_folder_name()
{
    return kFolders[SourceArchiveFolder].defaultText + std::strlen(kFolders[SourceFolder].defaultText) + 1;
}

// Writes the paragraph wrapped: its first line begins with lead, every later one with
// indent blanks; a word that would pass the width begins the next line.
void write_paragraph(const Paragraph& paragraph, const char* lead, std::size_t indent)
{
    char line[kWidth + 1];
    std::size_t length = std::strlen(lead);
    std::memcpy(line, lead, length);
    bool wordOnLine = false;
    const char* cursor = paragraph.bytes;
    auto flush = [&]() {
        for (std::size_t index = 0; index < length; ++index) {
            line[index] = (line[index] == kFixedBlank) ? ' ' : line[index];
        }
        console_write(line, length);
        write_line_break();
        std::memset(line, ' ', indent);
        length = indent;
        wordOnLine = false;
    };
    while (*cursor != '\0') {
        cursor += std::strspn(cursor, " ");
        std::size_t word = std::strcspn(cursor, " ");
        if (word == 0) {
            break;
        }
        if (wordOnLine && length + 1 + word > kWidth) {
            flush();
        }
        if (wordOnLine) {
            line[length++] = ' ';
        }
        std::size_t fits = (length + word > kWidth) ? kWidth - length : word;  // no word of the usage is that long
        std::memcpy(line + length, cursor, fits);
        length += fits;
        wordOnLine = true;
        cursor += word;
    }
    if (wordOnLine) {
        flush();
    }
}

void write_usage()
{
    write_text("Usage: finvoice-split [parameter file]\n"
               "       finvoice-split --help | -h | /? | --version\n"
               "\n");
    Paragraph about;
    add(about, "Splits material files holding many ");
    add_kind_names(about);
    add(about, " messages into one file per message, archives each material file byte for byte and takes "
               "it out of the source folder. One start is one run; it reports in Finnish.");
    write_paragraph(about, "", 0);
    write_text("\nA run:\n");

    Paragraph settings;
    add(settings, "reads its settings from the parameter file: Param.txt in the working folder, or the file the "
                  "arguments name (joined with one blank, double quotes dropped, at most 260 characters). A "
                  "missing Param.txt means every default (a param.txt or Param.txt.txt there is named); a "
                  "parameter file named on the command line must exist. The file may be UTF-8, UTF-16 with its "
                  "byte order mark, or Windows-1252 (\"ANSI\"). A line that looks like a setting but is none (a "
                  "misspelt key, \"Source Folder =\", \"SourceFolder:\") is named and passed over.");
    write_paragraph(settings, "  1. ", 5);

    Paragraph folders;
    add(folders, "checks the settings and creates each of its eight folders that is missing, proving each "
                 "writable with the test file _T_E_S_T._X_; no two settings may name one folder, however "
                 "written, and on Windows none may end in a dot or a blank or be named after a device (NUL, "
                 "COM1, ...). An archive folder that is not given lies inside its folder when that is given (");
    add(folders, kFolders[FinvoiceFolder].key);
    add(folders, " = X gives ");
    add(folders, kFolders[FinvoiceArchiveFolder].key);
    add(folders, " X\\");
    add(folders, archive_folder_name());
    add(folders, "). Each folder is held for the whole run; a symbolic link of another account in a folder's "
                 "place is refused.");
    write_paragraph(folders, "  2. ", 5);

    Paragraph delivery;
    add(delivery, "finishes what an interrupted run left committed, then takes every file in ");
    add_folder(delivery, SourceFolder, " by default");
    add(delivery, " that matches a SourceFiles pattern (*.* by default) and delivers it whole, exactly once, or "
                  "not at all: each message goes into a file of its own in ");
    add_output_folders(delivery);
    add(delivery, ", first into the run's staging folder there; files are delivered in batches under a journal "
                  "in SourceArchiveFolder, and once a batch is on disk its messages get their names and each "
                  "material file moves into ");
    add_folder(delivery, SourceArchiveFolder, "");
    add(delivery, ": renamed there, or copied and deleted when that folder is on another file system. When "
                  "anything fails, the files already written for it are deleted again and the material file "
                  "stays for the next run. A file that holds no message, and one that is still being written, "
                  "is left in place. A message name that Windows keeps for a device (CON, NUL, COM1, ...) gets "
                  "\"_\" after it (NUL_.xml), so that every Windows program opens the file.");
    write_paragraph(delivery, "  3. ", 5);

    Paragraph end;
    add(end, "shows the closing line and waits for a key, unless ShowInfo = NO.");
    write_paragraph(end, "  4. ", 5);

    Paragraph failures;
    add(failures, "A material file that cannot be opened, is invalid or has a name the tool cannot handle (on "
                  "Windows also one named after a device) is passed over and the run goes on with the next one; any other failure stops the run once the "
                  "rest of its batch is delivered. Ctrl-C or a service stop ends the run at its next safe point "
                  "with \"Ajo keskeytettiin.\"; at the closing line's wait for a key on Windows it ends the "
                  "program at once with the run's exit status. When the parameter file sets ");
    add(failures, kFolders[FinvoiceFolder].key);
    add(failures, ", the run's lines are also written to Log.txt in that folder (the latest run's) and added to "
                  "the month's history Log-YYYY-MM.txt there; a log or history that cannot be written is told "
                  "on the console (\"Lokitiedostoon ei voi kirjoittaa:\") and the run goes on.");
    write_paragraph(failures, "", 0);

    write_text("\n"
               "Exit status: the run's first failure.\n"
               "  0  the run succeeded\n"
               "  1  the parameter file name is longer than 260 characters, or an argument\n"
               "     that begins with \"-\" is no option\n"
               "  3  a setting is wrong, missing, repeated or too long\n"
               "  4  a folder cannot be created, or its name is taken by a file or a link\n"
               "  5  no file can be created in a folder\n"
               "  6  a file cannot be opened, the parameter file among them (a named one that\n"
               "     is missing, or one that is there but cannot be read), or a material\n"
               "     file's name cannot be handled\n"
               "  7  a seek, read, write, close, flush or delete failed, a source file changed\n"
               "     while it was processed, or an interrupted delivery was kept for a person\n"
               "  8  a source file holds a NUL byte or a root element that cannot be delivered\n"
               "  9  no free numbered file name up to 999999\n"
               "  129, 130, 143  stopped by SIGHUP, SIGINT (Ctrl-C) or SIGTERM: what was\n"
               "     committed is delivered, the rest rolled back; on Windows 0xC000013A\n"
               "\n"
               "Options (only as the one argument):\n"
               "  --help, -h, /?  show this text and exit\n"
               "  --version       show the version and exit\n"
               "Any other argument that begins with \"-\" is refused; name a parameter file\n"
               "that begins with \"-\" as ./-name (on Windows .\\-name).\n"
               "\n");
    // Where the rest is told: the manual page where the system has one installed, else the
    // README that ships beside the executable.
    write_text(kSystemHasManualPages ? "See finvoice-split(1) for the parameter keys and the meaning of each line.\n"
                                     : "See README.txt beside the program for the parameter keys and the meaning\n"
                                       "of each line.\n");
}

bool is_help_option(const char* argument)
{
    for (const char* option : kHelpOptions) {
        if (std::strcmp(argument, option) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool answer_information_request(int argc, const char* const* argv)
{
    if (argc != 2) {
        return false;
    }
    // -h and /? are the habits of other tools and of Windows; as a file name they would
    // start a whole run on the defaults.
    if (is_help_option(argv[1])) {
        write_usage();
        return true;
    }
    if (std::strcmp(argv[1], kVersionOption) == 0) {
        write_text(kVersionLine);
        return true;
    }
    return false;
}

ResultCode refuse_unknown_option(int argc, const char* const* argv)
{
    for (int argument = 1; argument < argc; ++argument) {
        const char* text = argv[argument];
        if (text[0] != '-' || is_help_option(text) || std::strcmp(text, kVersionOption) == 0) {
            continue;  // an option in a list of several arguments still names the parameter file
        }
        // The argument as a name, cut where the line would grow long, and where to look.
        constexpr std::size_t kShownMax = 200;
        constexpr const char* kPointer = " (katso finvoice-split --help)";
        char shown[kShownMax + 32];
        static_assert(sizeof(shown) > kShownMax + 30, "room for the argument and the pointer");
        std::size_t length = std::strlen(text);
        length = (length > kShownMax) ? kShownMax : length;
        std::memcpy(shown, text, length);
        std::memcpy(shown + length, kPointer, std::strlen(kPointer) + 1);
        report_message(messageText[UnknownOption], shown, Indent::FlushLeft, DetailPlace::SameLine);
        return ResultCode::CommandLineError;
    }
    return ResultCode::Ok;
}
