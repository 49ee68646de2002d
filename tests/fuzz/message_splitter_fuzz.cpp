// The splitter on a material file in memory, with short folder texts and with folder texts
// so long that little room is left for the name: every file lands in its kind's folder under
// a name of letters, digits, "_", "." and "-" only; every file holds a stretch of the
// material (labels rewritten per 2009-byte chunk when the rewrite is on) and CR LF; the
// count and the "Kirjoitetaan" lines tell exactly those files. Searching the roots afresh
// after every declaration gives the very same files.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/run_settings.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "run/name_template.h"
#include "split/delivery.h"
#include "split/message_splitter.h"
#include "split/output_names.h"

namespace {

struct TemplatePair {
    const char* finvoice;
    const char* receiverInfo;
};

const TemplatePair kTemplates[] = {
    {"SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceDate",
     "BuyerPartyDetails/BuyerOrganisationName + InvoiceRecipientDetails/InvoiceRecipientAddress + "
     "InvoiceRecipientDetails/InvoiceRecipientIntermediatorAddress"},
    {"A", "A"},
    {"A/B + C", "B\\C+A"},
    {"A+B+C+D+E+F+G+H+I+J+K", "X"},
};
constexpr unsigned kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);

constexpr char kFolderLetters[] = {'F', 'K', 'R'};
constexpr int kLongFolderLengths = 8;  // folder texts of 226 to 240 characters

FileStream stream;

// The folder of a kind: "F" alone, or its letter repeated to give a text of length characters.
std::string folder_name(int kind, int lengthChoice)
{
    if (lengthChoice < 0) {
        return std::string(1, kFolderLetters[kind]);
    }
    return std::string(static_cast<std::size_t>(225 + 2 * lengthChoice), kFolderLetters[kind]);
}

void set_template(NameTemplate& nameTemplate, const char* text)
{
    std::memcpy(nameTemplate.templateText.data(), text, std::strlen(text) + 1);
    fuzz::check(validate_name_template(nameTemplate.pathCount, nameTemplate.templateText.data()) == ResultCode::Ok &&
                    split_name_template(nameTemplate.pathCount, nameTemplate.templateText.data(),
                                        nameTemplate.pathOffsets.data()) == ResultCode::Ok,
                "the target's templates are accepted");
}

struct SplitOutcome {
    ResultCode code;
    std::int32_t count;
    std::map<std::string, std::string> files;  // path in the work folder, bytes
    std::string lines;
};

SplitOutcome split_once(const std::string& bytes, RootSearch rootSearch)
{
    SplitOutcome outcome{};
    forget_taken_names();
    fuzz::caught().clear();
    open_binary_memory(stream, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<std::int64_t>(bytes.size()), "source.xml");
    // As a material file is delivered: its files get their final names only when all are
    // written, and are deleted again when anything failed.
    delivery_begin();
    outcome.code = split_source_file(stream, static_cast<std::int64_t>(bytes.size()), outcome.count, rootSearch);
    if (outcome.code == ResultCode::Ok) {
        outcome.code = delivery_commit();
    }
    if (outcome.code != ResultCode::Ok) {
        delivery_roll_back();
    }
    (void)stream_close(stream);  // a memory stream: nothing to fail
    outcome.lines = fuzz::caught();
    for (const std::string& file : fuzz::list_files(".")) {
        outcome.files[file] = fuzz::read_whole(file);
        std::filesystem::remove(file);
    }
    return outcome;
}

bool is_name_byte(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '.' || byte == '-';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::enter_work_folder("fvs-fuzz-split");
    for (int kind = 0; kind < 3; ++kind) {
        for (int lengthChoice = -1; lengthChoice < kLongFolderLengths; ++lengthChoice) {
            std::filesystem::create_directory(folder_name(kind, lengthChoice));
        }
    }
    fuzz::catch_report_lines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    unsigned choice = input.take_byte();
    const std::string bytes = input.rest();

    reset_run_settings();
    int lengthChoice = (choice & 8) != 0 ? static_cast<int>(choice % kLongFolderLengths) : -1;
    const char separator = (choice & 16) != 0 ? '\\' : '/';
    std::string folders[3];
    for (int kind = 0; kind < 3; ++kind) {
        folders[kind] = folder_name(kind, lengthChoice);
        std::string text = folders[kind] + separator;
        auto index = static_cast<std::size_t>(output_folder_of(kind));
        std::memcpy(runSettings.folderText[index].data(), text.c_str(), text.size() + 1);
        runSettings.prefixLength[index] = static_cast<std::int32_t>(text.size());
    }
    const TemplatePair& templates = kTemplates[(choice >> 5) % kTemplateCount];
    set_template(runSettings.finvoiceFileName, templates.finvoice);
    set_template(runSettings.finvoiceReceiverInfoFileName, templates.receiverInfo);
    const int flags[] = {-1, 0, 1};
    runSettings.changeEncodingLabel = flags[(choice & 7) % 3];
    bool rewrite = runSettings.changeEncodingLabel != 0;

    SplitOutcome remembered = split_once(bytes, RootSearch::Remembered);
    // A name of more than 255 bytes (a short folder text, a long value and a number) is
    // refused by this file system: the open fails, as it must be reported.
    bool nameTooLong = remembered.code == ResultCode::OpenError &&
                       remembered.lines.find(fuzz::name_too_long_lines('\x84', "\n")) != std::string::npos;
    fuzz::check(remembered.code == ResultCode::Ok || remembered.code == ResultCode::SourceError || nameTooLong,
                "split_source_file: Ok, a NUL byte in the material, or a name the file system refuses");
    if (remembered.code == ResultCode::Ok) {
        fuzz::check(remembered.count == static_cast<std::int32_t>(remembered.files.size()), "the count of files written");
    } else {
        fuzz::check(remembered.files.empty(), "nothing of a failed material file stays");
    }
    std::string lines;
    for (const auto& [path, content] : remembered.files) {
        std::size_t slash = path.find('/');
        fuzz::check(slash != std::string::npos && path.find('/', slash + 1) == std::string::npos,
                    "every file directly inside a folder");
        std::string folder = path.substr(0, slash);
        std::string name = path.substr(slash + 1);
        fuzz::check(folder == folders[0] || folder == folders[1] || folder == folders[2], "every file in a kind's folder");
        for (char byte : name) {
            fuzz::check(is_name_byte(byte), "a file name of letters, digits, _ . - only: " + name);
        }
        fuzz::check(name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0, "a file name ends in .xml");
        fuzz::check(folder.size() + 1 + name.size() <= 264, "a path of at most 264 characters");
        fuzz::check(fuzz::is_message_file(bytes, content, rewrite), "a file holds a stretch of the material and CR LF");
    }
    std::size_t writingLines = 0;
    for (std::size_t at = remembered.lines.find("   Kirjoitetaan "); at != std::string::npos;
         at = remembered.lines.find("   Kirjoitetaan ", at + 1)) {
        ++writingLines;
    }
    // A failed material file tells the messages it wrote before its files were deleted again.
    fuzz::check(remembered.code != ResultCode::Ok || writingLines == remembered.files.size(),
                "one Kirjoitetaan line per file");

    SplitOutcome afresh = split_once(bytes, RootSearch::Afresh);
    fuzz::check(afresh.code == remembered.code && afresh.count == remembered.count && afresh.files == remembered.files &&
                    afresh.lines == remembered.lines,
                "the remembered root search gives what searching afresh gives");
    return 0;
}
