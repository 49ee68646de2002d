// A whole run in a work folder of its own: a parameter file of one of a few shapes (short
// and long folder texts, the rewrite off, or lines from the input), the input as the one
// material file. The run ends with a result the program has; nothing lies in the work folder
// but the parameter file, the material or its archive copy, the log, its history (the log's
// lines between the run's start and its exit code) and message files;
// every message file is a stretch of the material and CR LF under a name of safe bytes; a
// material that gave messages is archived byte for byte and gone, any other stays as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "run/run_driver.h"

namespace {

struct Shape {
    const char* lines;  // after ShowInfo = NO
    const char* source;
    const char* sourceArchive;
    const char* outputs[3];
    bool rewrite;
};

const std::string kLong(200, 'x');

const Shape kShapes[] = {
    {"", "Saapuneet aineistot", "Saapuneet aineistot/Arkisto", {"Laskut", "Virhepalautteet", "Vastaanottoilmoitukset"}, true},
    {"SourceFolder = in\nSourceArchiveFolder = in\\old\nFinvoiceFolder = f\nFinvoiceackFolder = a/\n"
     "FinvoiceReceiverInfoFolder = r\nFinvoiceArchiveFolder = f/old\nFinvoiceackArchiveFolder = a\\old\n"
     "FinvoiceReceiverInfoArchiveFolder = r/old\nFinvoiceFileName = InvoiceDetails/InvoiceDate\n",
     "in", "in/old", {"f", "a", "r"}, true},
    {"Change_ISO-8859-15_to_ISO-8859-1 = NO\nFinvoiceFileName = A + B\nFinvoiceReceiverInfoFileName = A\n",
     "Saapuneet aineistot", "Saapuneet aineistot/Arkisto", {"Laskut", "Virhepalautteet", "Vastaanottoilmoitukset"},
     false},
};
constexpr unsigned kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

// Every folder text of 201 or 205 characters, each archive folder inside its own folder.
std::string long_shape_lines()
{
    std::string lines;
    const char* keys[] = {"Source", "Finvoice", "Finvoiceack", "FinvoiceReceiverInfo"};
    const char* letters[] = {"s", "f", "a", "r"};
    for (int folder = 0; folder < 4; ++folder) {
        std::string text = letters[folder] + kLong;
        lines += std::string(keys[folder]) + "Folder = " + text + "\n";
        lines += std::string(keys[folder]) + "ArchiveFolder = " + text + "\\old\n";
    }
    return lines;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

bool is_name_byte(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '.' || byte == '-';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::enter_work_folder("fvs-fuzz-run");
    int null = open("/dev/null", O_WRONLY);
    fuzz::check(null >= 0 && dup2(null, 1) == 1, "the closing lines go to /dev/null");
    (void)close(null);  // standard output holds it now
    platform_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::empty_folder(".");
    fuzz::Input input(data, size);
    unsigned choice = input.take_byte();
    unsigned shapeChoice = choice % (kShapeCount + 2);
    Shape shape = kShapes[shapeChoice < kShapeCount ? shapeChoice : 0];
    std::string parameters = "ShowInfo = NO\n";
    std::string longSource = "s" + kLong;
    std::string longArchive = longSource + "/old";
    std::string longOutputs[3] = {"f" + kLong, "a" + kLong, "r" + kLong};
    bool fuzzedLines = shapeChoice == kShapeCount + 1;
    if (shapeChoice == kShapeCount) {
        parameters += long_shape_lines();
        shape.source = longSource.c_str();
        shape.sourceArchive = longArchive.c_str();
        for (int kind = 0; kind < 3; ++kind) {
            shape.outputs[kind] = longOutputs[kind].c_str();
        }
    } else if (fuzzedLines) {
        // Lines from the input, kept to names inside the work folder: no separator, no dot.
        std::string lines = input.take_front(input.take_byte());
        for (char& byte : lines) {
            if (byte == '/' || byte == '\\' || byte == '.' || byte == ':') {
                byte = '_';
            }
        }
        parameters += lines;
    } else {
        parameters += shape.lines;
    }
    const std::string material = input.rest();
    write_file("Param.txt", parameters);
    std::filesystem::create_directories(shape.source);
    const std::string materialPath = std::string(shape.source) + "/material.xml";
    write_file(materialPath, material);

    const char* argv[] = {"finvoice-split", nullptr};
    int exitCode = run_finvoice_split(1, argv);
    fuzz::check(exitCode == 0 || (exitCode >= 3 && exitCode <= 9), "a result code of the program");
    if (fuzzedLines) {
        return 0;  // the settings are the input's: only the result is known
    }

    std::size_t messageFiles = 0;
    std::string archived;
    std::size_t archives = 0;
    bool sourceThere = false;
    std::string log;
    std::string history;
    const std::string archiveFolder = shape.sourceArchive;
    for (const std::string& file : fuzz::list_files(".")) {
        std::string folder = std::filesystem::path(file).parent_path().string();
        std::string name = std::filesystem::path(file).filename().string();
        if (file == "Param.txt") {
            continue;
        }
        if (file == materialPath) {
            sourceThere = true;
            fuzz::check(fuzz::read_whole(file) == material, "a material that stays is unchanged");
            continue;
        }
        if (folder == archiveFolder) {
            ++archives;
            archived = fuzz::read_whole(file);
            continue;
        }
        if (folder == shape.outputs[0] && name == "Log.txt") {
            log = fuzz::read_whole(file);
            continue;
        }
        if (folder == shape.outputs[0] && std::regex_match(name, std::regex("Log-[0-9]{4}-[0-9]{2}\\.txt"))) {
            history = fuzz::read_whole(file);
            continue;
        }
        bool inOutput = folder == shape.outputs[0] || folder == shape.outputs[1] || folder == shape.outputs[2];
        fuzz::check(inOutput, "nothing but the run's files in the work folder: " + file);
        for (char byte : name) {
            fuzz::check(is_name_byte(byte), "a message file name of safe bytes: " + name);
        }
        fuzz::check(fuzz::is_message_file(material, fuzz::read_whole(file), shape.rewrite),
                    "a message file holds a stretch of the material and CR LF");
        ++messageFiles;
    }
    // The short folder texts leave room for a name longer than this file system takes (more
    // than 255 bytes once a number is added): its open fails, and the log says why.
    const std::string latin1TooLong = fuzz::name_too_long_lines('\xe4', "\r\n");
    bool nameTooLong = exitCode == 6 && log.find(latin1TooLong) != std::string::npos;
    fuzz::check(exitCode == 0 || exitCode == 8 || nameTooLong,
                "fixed settings: Ok, a NUL byte, or a name too long, not " + std::to_string(exitCode));
    if (exitCode == 0 && messageFiles > 0) {
        fuzz::check(!sourceThere && archives == 1 && archived == material, "a split material is archived and gone");
    } else {
        fuzz::check(sourceThere && archives == 0, "a material without messages, or refused, stays");
    }
    std::size_t writingLines = 0;
    for (std::size_t at = log.find("   Kirjoitetaan "); at != std::string::npos; at = log.find("   Kirjoitetaan ", at + 1)) {
        ++writingLines;
    }
    // Only a parameter file that gives FinvoiceFolder gives a log.
    bool logged = parameters.find("FinvoiceFolder") != std::string::npos;
    fuzz::check(logged == (log.find("K\xe4sitell\xe4\xe4n ") != std::string::npos), "the log tells the material");
    // The month's history holds the log's lines between the run's start and its exit code.
    std::smatch around;
    bool historyOfTheLog =
        std::regex_match(history, around, std::regex("Ajo alkoi [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} klo [0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\r\n"
                                                     "([^]*)Ajo p\xe4\xe4ttyi, paluukoodi ([0-9]+)\r\n")) &&
        around[1] == log && around[2] == std::to_string(exitCode);
    fuzz::check(log.empty() ? history.empty() : historyOfTheLog, "the history holds the run's log and its exit code");
    if (exitCode == 0) {
        fuzz::check(!logged || writingLines == messageFiles, "the log tells every message file");
    } else {
        fuzz::check(messageFiles == 0, "nothing of a failed material file stays");
    }
    return 0;
}
