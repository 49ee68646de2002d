// A whole run in a work folder of its own: a parameter file of one of a few shapes (short
// and long folder texts, the rewrite off, or lines from the input), the input as the one
// material file. The run ends with a result the program has; nothing lies in the work folder
// but the parameter file, the material or its archive copy, the log, its history (the log's
// lines between the run's start and its exit code) and message files;
// every message file is a stretch of the material and CR LF under a name of safe bytes; a
// material that gave messages is archived byte for byte and gone, any other stays as it was.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/message_kind.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "run/run_driver.h"

namespace {

struct Shape {
    std::string lines;  // after ShowInfo = NO
    std::string source;
    std::string sourceArchive;
    std::array<std::string, kKindCount> outputs;  // in the kinds' order
    bool rewrite;
};

const std::string kLong(200, 'x');

std::string slashed(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// A line that sets the template of the first kind that is named by a template to first, and
// every later one to others (no line where others is empty).
std::string template_lines(const char* first, const char* others)
{
    std::string lines;
    for (const KindRow& kind : kKinds) {
        if (kind.templateKey != nullptr && (lines.empty() || others[0] != '\0')) {
            lines += std::string(kind.templateKey) + " = " + (lines.empty() ? first : others) + "\n";
        }
    }
    return lines;
}

// The shapes of the fixed parameter files, the folders from the table of kinds and folders:
// the defaults; every folder a short text (each kind's a letter from "a" on), its archive
// inside it, with both separators; and the defaults with the rewrite off and short templates.
std::vector<Shape> fixed_shapes()
{
    Shape defaults{"", slashed(kFolders[SourceFolder].defaultText), slashed(kFolders[SourceArchiveFolder].defaultText),
                   {}, true};
    Shape shortTexts{"SourceFolder = in\nSourceArchiveFolder = in\\old\n", "in", "in/old", {}, true};
    for (int kind = 0; kind < kKindCount; ++kind) {
        const KindRow& row = kKinds[static_cast<std::size_t>(kind)];
        defaults.outputs[static_cast<std::size_t>(kind)] = slashed(row.folderDefault);
        std::string letter(1, static_cast<char>('a' + kind));
        shortTexts.lines += std::string(row.folderKey) + " = " + letter + (kind % 2 == 1 ? "/" : "") + "\n" +
                             row.archiveKey + " = " + letter + (kind % 2 == 1 ? "\\old" : "/old") + "\n";
        shortTexts.outputs[static_cast<std::size_t>(kind)] = letter;
    }
    shortTexts.lines += template_lines("InvoiceDetails/InvoiceDate", "");
    Shape rewriteOff = defaults;
    rewriteOff.lines = "Change_ISO-8859-15_to_ISO-8859-1 = NO\n" + template_lines("A + B", "A");
    rewriteOff.rewrite = false;
    return {defaults, shortTexts, rewriteOff};
}

const std::vector<Shape> kShapes = fixed_shapes();
const unsigned kShapeCount = static_cast<unsigned>(kShapes.size());

// Every folder text of 201 or 205 characters, each archive folder inside its own folder:
// the source folder's of "s", each kind's of its letter.
Shape long_shape()
{
    Shape shape{"", "s" + kLong, "s" + kLong + "/old", {}, true};
    auto add = [&shape](FolderId folder, FolderId archive, const std::string& text) {
        shape.lines += std::string(kFolders[static_cast<std::size_t>(folder)].key) + " = " + text + "\n";
        shape.lines += std::string(kFolders[static_cast<std::size_t>(archive)].key) + " = " + text + "\\old\n";
    };
    add(SourceFolder, SourceArchiveFolder, shape.source);
    for (int kind = 0; kind < kKindCount; ++kind) {
        std::string text = static_cast<char>('a' + kind) + kLong;
        add(output_folder_of(kind), archive_folder_of(kind), text);
        shape.outputs[static_cast<std::size_t>(kind)] = text;
    }
    return shape;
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
    bool fuzzedLines = shapeChoice == kShapeCount + 1;
    if (shapeChoice == kShapeCount) {
        shape = long_shape();
        parameters += shape.lines;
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
    const std::string materialPath = shape.source + "/material.xml";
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
    const std::string& logFolder = shape.outputs[static_cast<std::size_t>(kind_index(MessageKind::Finvoice))];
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
        if (folder == logFolder && name == "Log.txt") {
            log = fuzz::read_whole(file);
            continue;
        }
        if (folder == logFolder && std::regex_match(name, std::regex("Log-[0-9]{4}-[0-9]{2}\\.txt"))) {
            history = fuzz::read_whole(file);
            continue;
        }
        bool inOutput = std::find(shape.outputs.begin(), shape.outputs.end(), folder) != shape.outputs.end();
        fuzz::check(inOutput, "nothing but the run's files in the work folder: " + file);
        for (char byte : name) {
            fuzz::check(is_name_byte(byte), "a message file name of safe bytes: " + name);
        }
        const std::string content = fuzz::read_whole(file);
        fuzz::check(fuzz::is_message_file(material, content, shape.rewrite && fuzz::has_declaration(content)),
                    "a message file holds a stretch of the material and CR LF, its labels rewritten where it has a declaration");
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
    bool logged = parameters.find(kFolders[FinvoiceFolder].key) != std::string::npos;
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
