// The journal of a batch: its lines and their checksums, its writing and its reading in both
// forms. What the records mean is the delivery's (batch.cpp, recovery.cpp).
//
// Sections: the checks of names and folders; a line written; a line read (its fields in
// either form, each number within its field's bound); a record of each type; the writer; the
// reader.
#include "delivery/journal.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/hash.h"
#include "delivery/bounds.h"
#include "delivery/own_names.h"

namespace {

constexpr const char* kHexForm = "fvsj1";
constexpr const char* kBytesForm = "fvsj2";
// The longest line: a Source record with two names of kEntryNameMax bytes in hex.
constexpr int kLineRoom = 4 * kEntryNameMax + 256;

// FNV-1a of the bytes: the check of one line.
std::uint32_t checksum(const char* bytes, std::size_t length) { return fnv1a32(bytes, length); }

// --- What a record may name ---

// A name of one entry as the program may hold it: no separator, no control byte, not "." or "..".
bool is_plain_entry_name(const EntryName& name)
{
    if (name.length == 0 || std::strcmp(name.text, ".") == 0 || std::strcmp(name.text, "..") == 0) {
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

// A final message file name: [A-Za-z0-9_-]+ and ".xml".
bool is_message_file_name(const EntryName& name)
{
    if (name.length <= 4 || std::strcmp(name.text + name.length - 4, ".xml") != 0) {
        return false;
    }
    for (int index = 0; index < name.length - 4; ++index) {
        char byte = name.text[index];
        bool kept = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                    byte == '-' || byte == '_';
        if (!kept) {
            return false;
        }
    }
    return true;
}

bool is_output_folder(std::uint64_t folder)
{
    for (FolderId output : kOutputFolders) {
        if (folder == static_cast<std::uint64_t>(output)) {
            return true;
        }
    }
    return false;
}

// A material file's or an archive copy's name: one entry, and none of the tool's own form.
bool is_material_name(const EntryName& name) { return is_plain_entry_name(name) && !is_reserved_name(name.text); }

// --- A line written ---

struct LineWriter {
    char text[kLineRoom];
    int length = 0;
    bool fits = true;
};

void put_bytes(LineWriter& line, const char* bytes, std::size_t count)
{
    if (!line.fits || line.length + static_cast<int>(count) + 16 > kLineRoom) {
        line.fits = false;
        return;
    }
    std::memcpy(line.text + line.length, bytes, count);
    line.length += static_cast<int>(count);
}

void put_number(LineWriter& line, std::uint64_t number)
{
    char digits[24];
    int length = std::snprintf(digits, sizeof(digits), " %" PRIu64, number);  // always fits
    put_bytes(line, digits, static_cast<std::size_t>(length));
}

// " <length>:<bytes>". A name that is no plain entry name cannot be written: it could make a
// line of its own.
void put_name(LineWriter& line, const EntryName& name)
{
    if (!is_plain_entry_name(name)) {
        line.fits = false;
        return;
    }
    char length[16];
    int count = std::snprintf(length, sizeof(length), " %d:", name.length);  // always fits
    put_bytes(line, length, static_cast<std::size_t>(count));
    put_bytes(line, name.text, static_cast<std::size_t>(name.length));
}

void put_identity(LineWriter& line, const FileIdentity& identity)
{
    put_number(line, identity.volume);
    put_number(line, identity.objectHigh);
    put_number(line, identity.object);
}

// --- A line read ---

struct LineReader {
    const char* cursor;
    const char* end;
    JournalForm form;
    bool good = true;
};

// The next field: the bytes up to the next blank.
bool next_field(LineReader& line, const char*& field, std::size_t& length)
{
    if (!line.good || line.cursor >= line.end || *line.cursor != ' ') {
        line.good = false;
        return false;
    }
    ++line.cursor;
    field = line.cursor;
    while (line.cursor < line.end && *line.cursor != ' ') {
        ++line.cursor;
    }
    length = static_cast<std::size_t>(line.cursor - field);
    return length > 0;
}

// A decimal number of at most maximum: a digit that would take it past maximum makes the line
// damaged, whatever the field's type could hold.
std::uint64_t read_number(LineReader& line, std::uint64_t maximum)
{
    const char* field = nullptr;
    std::size_t length = 0;
    if (!next_field(line, field, length) || length > 20) {
        line.good = false;
        return 0;
    }
    std::uint64_t number = 0;
    for (std::size_t index = 0; index < length; ++index) {
        if (field[index] < '0' || field[index] > '9') {
            line.good = false;
            return 0;
        }
        auto digit = static_cast<std::uint64_t>(field[index] - '0');
        if (digit > maximum || number > (maximum - digit) / 10) {
            line.good = false;
            return 0;
        }
        number = number * 10 + digit;
    }
    return number;
}

int hex_value(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return -1;
}

// The earlier form: the name's bytes as pairs of hex digits.
void read_hex_name(LineReader& line, EntryName& name)
{
    const char* field = nullptr;
    std::size_t length = 0;
    if (!next_field(line, field, length) || length % 2 != 0 || length / 2 > static_cast<std::size_t>(kEntryNameMax)) {
        line.good = false;
        return;
    }
    for (std::size_t index = 0; index < length; index += 2) {
        int high = hex_value(field[index]);
        int low = hex_value(field[index + 1]);
        if (high < 0 || low < 0) {
            line.good = false;
            return;
        }
        name.text[index / 2] = static_cast<char>(high * 16 + low);
    }
    name.length = static_cast<int>(length / 2);
    name.text[name.length] = '\0';
}

// Today's form: " <length>:<bytes>", where the bytes may hold blanks.
void read_byte_name(LineReader& line, EntryName& name)
{
    if (!line.good || line.cursor >= line.end || *line.cursor != ' ') {
        line.good = false;
        return;
    }
    ++line.cursor;
    std::size_t length = 0;
    std::size_t digits = 0;
    while (line.cursor < line.end && *line.cursor >= '0' && *line.cursor <= '9' && digits < 4) {
        length = length * 10 + static_cast<std::size_t>(*line.cursor - '0');
        ++line.cursor;
        ++digits;
    }
    if (digits == 0 || line.cursor >= line.end || *line.cursor != ':' || length == 0 ||
        length > static_cast<std::size_t>(kEntryNameMax) ||
        static_cast<std::size_t>(line.end - line.cursor - 1) < length) {
        line.good = false;
        return;
    }
    ++line.cursor;
    std::memcpy(name.text, line.cursor, length);
    name.text[length] = '\0';
    name.length = static_cast<int>(length);
    line.cursor += length;
}

void read_name(LineReader& line, EntryName& name)
{
    if (line.form == JournalForm::Hex) {
        read_hex_name(line, name);
    } else {
        read_byte_name(line, name);
    }
    if (line.good && !is_plain_entry_name(name)) {
        line.good = false;
    }
}

void read_identity(LineReader& line, FileIdentity& identity)
{
    identity.volume = read_number(line, UINT64_MAX);
    identity.objectHigh = read_number(line, UINT64_MAX);
    identity.object = read_number(line, UINT64_MAX);
}

int read_index(LineReader& line) { return static_cast<int>(read_number(line, kJournalIndexMax)); }

ArchiveRouteId read_route(LineReader& line)
{
    return static_cast<ArchiveRouteId>(read_number(line, kArchiveRouteCount - 1));
}

// --- A record of each type ---

// The fields of a record after its letter, as its type has them.
void read_fields(LineReader& line, JournalRecord& record)
{
    switch (record.type) {
    case RecordType::Header: {
        const char* field = nullptr;
        std::size_t length = 0;
        bool known = next_field(line, field, length);
        if (known && length == std::strlen(kHexForm) && std::memcmp(field, kHexForm, length) == 0) {
            line.form = JournalForm::Hex;
        } else if (known && length == std::strlen(kBytesForm) && std::memcmp(field, kBytesForm, length) == 0) {
            line.form = JournalForm::Bytes;
        } else {
            line.good = false;
        }
        record.processNumber = static_cast<unsigned long>(read_number(line, ULONG_MAX));
        if (line.form == JournalForm::Bytes) {
            read_identity(line, record.identity);
        }
        break;
    }
    case RecordType::Staging: {
        std::uint64_t folder = read_number(line, FolderCount - 1);
        record.folder = static_cast<FolderId>(folder);
        read_name(line, record.name);
        line.good = line.good && (is_output_folder(folder) || folder == SourceArchiveFolder) &&
                    is_staging_folder_name(record.name.text);
        break;
    }
    case RecordType::Source:
        record.index = read_index(line);
        read_name(line, record.name);
        read_identity(line, record.identity);
        record.size = static_cast<std::int64_t>(read_number(line, INT64_MAX));
        record.route = read_route(line);
        read_name(line, record.archive);
        line.good = line.good && is_material_name(record.name) && is_material_name(record.archive);
        break;
    case RecordType::Message: {
        record.index = read_index(line);
        std::uint64_t folder = read_number(line, FolderCount - 1);
        record.folder = static_cast<FolderId>(folder);
        read_name(line, record.name);
        record.number = static_cast<long>(read_number(line, static_cast<std::uint64_t>(kNameNumberMax)));
        read_identity(line, record.identity);
        line.good = line.good && is_output_folder(folder) && is_message_file_name(record.name);
        break;
    }
    case RecordType::Renamed:
        record.index = read_index(line);
        record.ordinal = static_cast<int>(read_number(line, INT_MAX));
        read_name(line, record.name);
        record.number = static_cast<long>(read_number(line, static_cast<std::uint64_t>(kNameNumberMax)));
        line.good = line.good && line.form == JournalForm::Bytes && is_message_file_name(record.name);
        break;
    case RecordType::Copy:
        record.index = read_index(line);
        read_name(line, record.name);
        read_identity(line, record.identity);
        line.good = line.good && is_provisional_name(record.name);
        break;
    case RecordType::Removing:
        record.index = read_index(line);
        read_name(line, record.name);
        line.good = line.good && is_staging_folder_name(record.name.text);
        break;
    case RecordType::Route:
        record.index = read_index(line);
        record.route = read_route(line);
        break;
    case RecordType::Voided:
    case RecordType::Told: record.index = read_index(line); break;
    case RecordType::Commit: break;
    default: line.good = false; break;
    }
}

// One line "<content> *<8 hex digits>", the content its record's letter and fields. A line
// of either form is read as the form the journal's header gave, or, before a header was read,
// as today's form and then the earlier one.
bool parse_line(const char* text, std::size_t length, JournalForm& form, JournalRecord& record)
{
    if (length < 11 || text[length - 10] != ' ' || text[length - 9] != '*') {
        return false;
    }
    std::uint32_t expected = 0;
    for (std::size_t index = length - 8; index < length; ++index) {
        int digit = hex_value(text[index]);
        if (digit < 0) {
            return false;
        }
        expected = expected * 16 + static_cast<std::uint32_t>(digit);
    }
    std::size_t contentLength = length - 10;
    if (checksum(text, contentLength) != expected) {
        return false;
    }
    for (JournalForm tried : {JournalForm::Bytes, JournalForm::Hex}) {
        if (form != JournalForm::Unknown && tried != form) {
            continue;
        }
        record = JournalRecord{};
        record.type = static_cast<RecordType>(text[0]);
        LineReader line{text + 1, text + contentLength, tried};
        read_fields(line, record);
        if (line.good && line.cursor == line.end) {
            if (record.type == RecordType::Header) {
                form = line.form;
            }
            return true;
        }
    }
    return false;
}

}  // namespace

// --- Writing ---

SysError journal_begin(JournalWriter& journal, const HeldFolder& archiveFolder, const FileIdentity& sourceFolder)
{
    journal_close_kept(journal);
    for (unsigned long number = 1; number <= static_cast<unsigned long>(kNameNumberMax); ++number) {
        EntryName name = journal_name(number);
        CreateResult created = create_private_at(journal.stream, archiveFolder, name.text);
        if (created.outcome == CreateOutcome::Exists) {
            continue;  // a journal another delivery left, or an entry of another account under a journal name
        }
        if (created.outcome == CreateOutcome::Failed) {
            journal.name = name;  // the name the failure's lines show
            return created.error;
        }
        // Held from here to its removal, so that no other run takes it for a leftover; and
        // checked to be the file under its name, in case another run took it for one and
        // removed it in the moment before.
        FileIdentity made;
        FileIdentity named;
        if (lock_stream(journal.stream, false).outcome == LockOutcome::Busy ||
            stream_identity(journal.stream, made).failed() || identity_at(archiveFolder, name.text, named).failed() ||
            !same_identity(made, named)) {
            (void)stream_close(journal.stream);  // nothing written: another name is taken
            journal.abandoned = true;
            continue;
        }
        journal.name = name;
        journal.failure = kNoError;
        journal.written = 0;
        JournalRecord header{};
        header.type = RecordType::Header;
        header.processNumber = process_number();
        header.identity = sourceFolder;
        journal_append(journal, header);
        return kNoError;
    }
    return SysError{EEXIST};
}

bool journal_is_open(const JournalWriter& journal) { return stream_is_open(journal.stream); }

void journal_append(JournalWriter& journal, const JournalRecord& record)
{
    if (!stream_is_open(journal.stream) || journal.failure.failed()) {
        return;
    }
    static LineWriter line;  // a line's room is too large for the stack of every caller
    line = LineWriter{};
    line.text[line.length++] = static_cast<char>(record.type);
    switch (record.type) {
    case RecordType::Header:
        put_bytes(line, " ", 1);
        put_bytes(line, kBytesForm, std::strlen(kBytesForm));
        put_number(line, record.processNumber);
        put_identity(line, record.identity);
        break;
    case RecordType::Staging:
        put_number(line, static_cast<std::uint64_t>(record.folder));
        put_name(line, record.name);
        break;
    case RecordType::Source:
        put_number(line, static_cast<std::uint64_t>(record.index));
        put_name(line, record.name);
        put_identity(line, record.identity);
        put_number(line, static_cast<std::uint64_t>(record.size));
        put_number(line, static_cast<std::uint64_t>(record.route));
        put_name(line, record.archive);
        break;
    case RecordType::Message:
        put_number(line, static_cast<std::uint64_t>(record.index));
        put_number(line, static_cast<std::uint64_t>(record.folder));
        put_name(line, record.name);
        put_number(line, static_cast<std::uint64_t>(record.number));
        put_identity(line, record.identity);
        break;
    case RecordType::Renamed:
        put_number(line, static_cast<std::uint64_t>(record.index));
        put_number(line, static_cast<std::uint64_t>(record.ordinal));
        put_name(line, record.name);
        put_number(line, static_cast<std::uint64_t>(record.number));
        break;
    case RecordType::Copy:
        put_number(line, static_cast<std::uint64_t>(record.index));
        put_name(line, record.name);
        put_identity(line, record.identity);
        break;
    case RecordType::Removing:
        put_number(line, static_cast<std::uint64_t>(record.index));
        put_name(line, record.name);
        break;
    case RecordType::Route:
        put_number(line, static_cast<std::uint64_t>(record.index));
        put_number(line, static_cast<std::uint64_t>(record.route));
        break;
    case RecordType::Voided:
    case RecordType::Told: put_number(line, static_cast<std::uint64_t>(record.index)); break;
    case RecordType::Commit: break;
    }
    if (!line.fits) {
        journal.failure = SysError{ENAMETOOLONG};
        return;
    }
    char tail[16];
    int tailLength = std::snprintf(tail, sizeof(tail), " *%08" PRIx32 "\n",
                                   checksum(line.text, static_cast<std::size_t>(line.length)));  // always fits
    std::memcpy(line.text + line.length, tail, static_cast<std::size_t>(tailLength));  // room kept by put_bytes
    line.length += tailLength;
    SysError error = stream_write(journal.stream, reinterpret_cast<const unsigned char*>(line.text), line.length);
    if (error.failed()) {
        journal.failure = error;
        return;
    }
    journal.written += line.length;
}

SysError journal_flush(JournalWriter& journal)
{
    if (journal.failure.failed()) {
        return journal.failure;
    }
    SysError error = stream_flush(journal.stream);
    if (error.failed()) {
        journal.failure = error;
    }
    return error;
}

SysError journal_sync(JournalWriter& journal)
{
    SysError error = journal_flush(journal);
    return error.failed() ? error : stream_sync(journal.stream);
}

SysError journal_remove(JournalWriter& journal, const HeldFolder& archiveFolder)
{
    // Closed first: on Windows a file that its own open shares no deleting with cannot be
    // deleted. A run that takes it in the moment between finds its batch done.
    (void)stream_close(journal.stream);  // what it held is no longer needed: the delivery is done
    return delete_at(archiveFolder, journal.name.text);
}

void journal_close_kept(JournalWriter& journal)
{
    if (stream_is_open(journal.stream)) {
        (void)stream_close(journal.stream);  // kept as it is; a failed close changes nothing the next run checks
    }
}

// --- Reading ---

SysError journal_reader_open(JournalReader& reader, const HeldFolder& archiveFolder, const char* name)
{
    journal_reader_close(reader);
    reader.form = JournalForm::Unknown;
    return open_source_at(reader.stream, archiveFolder, name);
}

void journal_reader_take(JournalReader& reader) { reader.form = JournalForm::Unknown; }

void journal_reader_close(JournalReader& reader)
{
    if (stream_is_open(reader.stream)) {
        (void)stream_close(reader.stream);  // only read
    }
}

SysError journal_reader_seek(JournalReader& reader, std::int64_t offset) { return stream_seek(reader.stream, offset); }

ReadOutcome journal_read(JournalReader& reader, JournalRecord& record, SysError& error)
{
    error = kNoError;
    static char line[kLineRoom];  // too large for the stack of every caller
    int length = 0;
    bool tooLong = false;
    for (;;) {
        int byte = stream_get(reader.stream);
        if (byte < 0) {
            if (stream_error(reader.stream)) {
                error = reader.stream.error;
                return ReadOutcome::Failed;
            }
            return (length == 0 && !tooLong) ? ReadOutcome::End : ReadOutcome::Damaged;  // a last line cut short
        }
        if (byte == '\n') {
            break;
        }
        if (length == kLineRoom - 1) {
            tooLong = true;  // read on to its end, so that the next line is read as one
            continue;
        }
        line[length++] = static_cast<char>(byte);
    }
    if (tooLong) {
        return ReadOutcome::Damaged;
    }
    return parse_line(line, static_cast<std::size_t>(length), reader.form, record) ? ReadOutcome::Record
                                                                                   : ReadOutcome::Damaged;
}
