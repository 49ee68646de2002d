// The usage and version texts. They are plain ASCII English, unlike the run's Finnish
// lines, so that they read the same on every console whatever its code page.
#include "run/usage.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr const char* kVersionLine = "finvoice-split " FVS_VERSION "\n";

constexpr const char* kUsageText =
    "Usage: finvoice-split [parameter file]\n"
    "       finvoice-split --help | -h | /? | --version\n"
    "\n"
    "Splits material files holding many Finvoice, Finvoiceack and FinvoiceReceiverInfo\n"
    "messages into one file per message, archives each material file byte for byte and\n"
    "takes it out of the source folder. One start is one run; it reports in Finnish.\n"
    "\n"
    "A run:\n"
    "  1. reads its settings from the parameter file: Param.txt in the working folder,\n"
    "     or the file the arguments name (joined with one blank, double quotes dropped,\n"
    "     at most 260 characters). A missing Param.txt means every default; a\n"
    "     parameter file named on the command line must exist. The file may be UTF-8,\n"
    "     UTF-16 with its byte order mark, or ISO-8859-1. A line of an unknown key (a\n"
    "     misspelt one) is named and passed over.\n"
    "  2. checks the settings and creates each of its eight folders that is missing,\n"
    "     proving each writable with the test file _T_E_S_T._X_; no two settings may\n"
    "     name one folder, however written, and on Windows none may end in a dot or a\n"
    "     blank or be named after a device (NUL, COM1, ...). Each folder is held for\n"
    "     the whole run; a symbolic link of another account in a folder's place is\n"
    "     refused.\n"
    "  3. finishes what an interrupted run left committed, then takes every file in\n"
    "     SourceFolder (default \"Saapuneet aineistot\") that matches a SourceFiles\n"
    "     pattern (default *.*) and delivers it whole, exactly once, or not at all:\n"
    "     each message goes into a file of its own in FinvoiceFolder (\"Laskut\"),\n"
    "     FinvoiceackFolder (\"Virhepalautteet\") or FinvoiceReceiverInfoFolder\n"
    "     (\"Vastaanottoilmoitukset\"), first into the run's staging folder there;\n"
    "     files are delivered in batches under a journal in SourceArchiveFolder, and\n"
    "     once a batch is on disk its messages get their names and each material\n"
    "     file moves into SourceArchiveFolder (\"Saapuneet aineistot\\Arkisto\"):\n"
    "     renamed there, or copied and deleted when that folder is on another file\n"
    "     system. When anything fails, the files already written for it are deleted\n"
    "     again and the material file stays for the next run. A file that holds no\n"
    "     message, and one that is still being written, is left in place. A message\n"
    "     name that Windows keeps for a device (CON, NUL, COM1, ...) gets \"_\" after\n"
    "     it (NUL_.xml), so that every Windows program opens the file.\n"
    "  4. shows the closing line and waits for a key, unless ShowInfo = NO.\n"
    "A material file that cannot be opened, is invalid or has a name the tool cannot\n"
    "handle (on Windows also one named after a device) is passed over and the run\n"
    "goes on with the next one; any other failure stops the run once the rest of its\n"
    "batch is delivered. Ctrl-C or a service stop ends the run at its next safe point\n"
    "with \"Ajo keskeytettiin.\"; at the closing line's wait for a key on Windows it\n"
    "ends the program at once with the run's exit status. When the parameter file\n"
    "sets FinvoiceFolder, the run's lines are also written to Log.txt in that folder\n"
    "(the latest run's) and added to the month's history Log-YYYY-MM.txt there.\n"
    "\n"
    "Exit status: the run's first failure.\n"
    "  0  the run succeeded\n"
    "  1  the parameter file name is longer than 260 characters\n"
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
    "\n"
    "Options (only as the one argument):\n"
    "  --help, -h, /?  show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n";

// Where the rest is told: the manual page where the system has one installed, else the
// README that ships beside the executable.
constexpr const char* kMoreText = kSystemHasManualPages
                                      ? "See finvoice-split(1) for the parameter keys and the meaning of each line.\n"
                                      : "See README.txt beside the program for the parameter keys and the meaning of\n"
                                        "each line.\n";

// Writes a text of lines, each "\n" as the console's line break.
void write_text(const char* text)
{
    while (*text != '\0') {
        const char* lineEnd = std::strchr(text, '\n');
        std::size_t length = (lineEnd != nullptr) ? static_cast<std::size_t>(lineEnd - text) : std::strlen(text);
        console_write(text, length);
        if (lineEnd == nullptr) {
            break;
        }
        console_write(kConsoleLineBreak, std::strlen(kConsoleLineBreak));
        text = lineEnd + 1;
    }
}

}  // namespace

bool answer_information_request(int argc, const char* const* argv)
{
    if (argc != 2) {
        return false;
    }
    // -h and /? are the habits of other tools and of Windows; as a file name they would
    // start a whole run on the defaults.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "/?") == 0) {
        write_text(kUsageText);
        write_text(kMoreText);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        write_text(kVersionLine);
        return true;
    }
    return false;
}
