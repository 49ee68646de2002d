// The journal reader on any bytes: whatever a journal holds, each read gives a record, a
// damaged line, the end or a failed read, and comes to the end; a record never names more
// than one entry of its folder (no separator, no "." or "..", no control byte), never a
// folder its type may not name, never a number past its field's bound, and never a name of
// a form its record may not hold.
#include <cstdint>
#include <cstring>
#include <string>

#include "delivery/bounds.h"
#include "delivery/journal.h"
#include "delivery/own_names.h"
#include "fuzz_support.h"

namespace {

bool is_one_entry(const EntryName& name)
{
    if (name.length <= 0 || name.length > kEntryNameMax || static_cast<int>(std::strlen(name.text)) != name.length ||
        std::strcmp(name.text, ".") == 0 || std::strcmp(name.text, "..") == 0) {
        return false;
    }
    for (int index = 0; index < name.length; ++index) {
        auto byte = static_cast<unsigned char>(name.text[index]);
        if (byte < 0x20 || byte == '/' || byte == '\\') {
            return false;
        }
    }
    return true;
}

bool is_output(FolderId folder)
{
    for (FolderId output : kOutputFolders) {
        if (folder == output) {
            return true;
        }
    }
    return false;
}

bool ends_in_xml(const EntryName& name)
{
    return name.length > 4 && std::strcmp(name.text + name.length - 4, ".xml") == 0;
}

void check_record(const JournalRecord& record)
{
    fuzz::check(record.index >= 0 && record.index <= kJournalIndexMax, "journal: an index within the batch");
    switch (record.type) {
    case RecordType::Header: break;
    case RecordType::Staging:
        fuzz::check(is_output(record.folder) || record.folder == SourceArchiveFolder, "journal: a staging folder's folder");
        fuzz::check(is_one_entry(record.name) && is_staging_folder_name(record.name.text), "journal: a staging folder's name");
        break;
    case RecordType::Source:
        fuzz::check(is_one_entry(record.name) && is_one_entry(record.archive), "journal: a source's names are entries");
        fuzz::check(!is_reserved_name(record.name.text) && !is_reserved_name(record.archive.text),
                    "journal: no source of the tool's form");
        fuzz::check(record.size >= 0, "journal: a size");
        fuzz::check(static_cast<int>(record.route) >= 0 && static_cast<int>(record.route) < kArchiveRouteCount,
                    "journal: a route of the table");
        break;
    case RecordType::Message:
    case RecordType::Renamed:
        fuzz::check(record.type == RecordType::Renamed || is_output(record.folder), "journal: a message's folder");
        fuzz::check(is_one_entry(record.name) && ends_in_xml(record.name), "journal: a message's name");
        fuzz::check(record.number >= 0 && record.number <= kNameNumberMax, "journal: a message's number");
        fuzz::check(record.ordinal >= 0, "journal: a message's place");
        break;
    case RecordType::Copy:
        fuzz::check(is_one_entry(record.name) && is_provisional_name(record.name), "journal: a copy's name");
        break;
    case RecordType::Removing:
        fuzz::check(is_one_entry(record.name) && is_staging_folder_name(record.name.text), "journal: a removing name");
        break;
    case RecordType::Route:
        fuzz::check(static_cast<int>(record.route) >= 0 && static_cast<int>(record.route) < kArchiveRouteCount,
                    "journal: a route of the table");
        break;
    case RecordType::Voided:
    case RecordType::Told:
    case RecordType::Commit: break;
    default: fuzz::check(false, "journal: a record of a known type"); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static JournalReader reader;  // a stream holds its buffer: too large for the stack
    open_binary_memory(reader.stream, data, static_cast<std::int64_t>(size), "~fvs-journal-1.tmp");
    journal_reader_take(reader);
    std::size_t lines = 1;
    for (std::size_t index = 0; index < size; ++index) {
        lines += (data[index] == '\n') ? 1 : 0;
    }
    std::size_t reads = 0;
    for (;;) {
        JournalRecord record{};
        SysError error;
        ReadOutcome outcome = journal_read(reader, record, error);
        fuzz::check(++reads <= lines + 1, "journal: every read takes a line");
        if (outcome == ReadOutcome::End) {
            break;
        }
        fuzz::check(outcome != ReadOutcome::Failed, "journal: bytes in memory never fail to be read");
        if (outcome == ReadOutcome::Record) {
            check_record(record);
        }
    }
    journal_reader_close(reader);
    return 0;
}
