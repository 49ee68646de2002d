// The journal of a batch: its names, its lines and their checksums, its writing and reading.
// What the records mean, and how a later run finishes a journal's delivery, is the
// delivery's (delivery.cpp); here a record is only written exactly and read back checked.
#include "split/journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Written as the first field of the header and compared there byte for byte and by length, so a
// journal whose header carries another form reads as damaged.
constexpr const char* kJournalForm = "fvsj1";
// The longest line: a Source record with two names of kEntryNameMax bytes in hex.
constexpr int kLineRoom = 4 * kEntryNameMax + 256;
// The highest index a read accepts: 65536 passes, while 65537 is refused at its last digit.
constexpr int kRecordIndexMax = 1 << 16;

// One writer serves the whole program, and its being open is what marks a journal as open.
FileStream writer;
// The first failure of a write or flush stays here until the next journal_begin. While it is set,
// appends do nothing and journal_flush returns it.
SysError writeFailure;
// Counts whole lines handed to the stream without failure, so it is also the offset at which the
// next line will start.
std::int64_t written = 0;
// Set only once the file has been created under this name, because journal_remove deletes by it.
EntryName currentName;

FileStream reader;

// An empty text is not a number, so callers refuse a missing digit group without a test of their
// own.
bool is_digits(const char* text, std::size_t length)
{
    if (length == 0) {
        return false;
    }
    for (std::size_t index = 0; index < length; ++index) {
        if (text[index] < '0' || text[index] > '9') {
            return false;
        }
    }
    return true;
}

// FNV-1a of the bytes: the check of one line.
std::uint32_t checksum(const char* bytes, std::size_t length)
{
    std::uint32_t hash = 2166136261U;
    for (std::size_t index = 0; index < length; ++index) {
        // The unsigned cast keeps bytes above 0x7f from being sign-extended into the hash, and the
        // product wraps modulo 2^32 by design.
        hash = (hash ^ static_cast<unsigned char>(bytes[index])) * 16777619U;
    }
    return hash;
}

// A name of one entry as the program may hold it: no separator, no control byte, not "." or "..".
bool is_plain_entry_name(const EntryName& name)
{
    // The comparisons need the terminator, which read_name sets before it calls this.
    if (name.length == 0 || std::strcmp(name.text, ".") == 0 || std::strcmp(name.text, "..") == 0) {
        return false;
    }
    for (int index = 0; index < name.length; ++index) {
        auto byte = static_cast<unsigned char>(name.text[index]);
        // A zero byte counts as a control byte here, so an accepted name has the same length for
        // strlen as in its length field.
        if (byte < 0x20 || byte == '/' || byte == '\\') {
            return false;
        }
    }
    return true;
}

// A final message file name: [A-Za-z0-9_-]+ and ".xml".
bool is_message_file_name(const EntryName& name)
{
    // At least one character must stand before the ending: ".xml" alone is refused.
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

// "~" and digits: the name of an archive copy in its staging folder.
bool is_staged_copy_name(const EntryName& name)
{
    // "~7" passes and "~" alone does not.
    return name.length >= 2 && name.text[0] == '~' && is_digits(name.text + 1, static_cast<std::size_t>(name.length - 1));
}

bool is_output_folder(int folder)
{
    for (FolderId output : kOutputFolders) {
        if (folder == output) {
            return true;
        }
    }
    return false;
}

// --- Writing a line ---

struct LineWriter {
    // Not terminated: length alone says how much of it is filled.
    char text[kLineRoom];
    int length = 0;
    // Once false it stays false and every later put does nothing, so a caller can put all fields
    // and test once at the end.
    bool fits = true;
};

void put_text(LineWriter& line, const char* text)
{
    std::size_t length = std::strlen(text);
    // The longest record, a Source, takes its letter, six numbers of at most 21 bytes and two
    // names in hex with a blank each: 1 + 126 + 2 + 4 * kEntryNameMax. With the 11 bytes of the
    // checksum tail that is 4 * kEntryNameMax + 140, which leaves the 16 spare bytes asked for
    // here within kLineRoom.
    if (!line.fits || line.length + static_cast<int>(length) + 16 > kLineRoom) {
        line.fits = false;
        return;
    }
    std::memcpy(line.text + line.length, text, length);
    line.length += static_cast<int>(length);
}

void put_number(LineWriter& line, std::uint64_t number)
{
    // Room for the blank, the 20 digits of the largest 64-bit number and the terminator.
    char digits[24];
    (void)std::snprintf(digits, sizeof(digits), " %" PRIu64, number);  // always fits
    put_text(line, digits);
}

// A name goes out in hex, so that a blank or line feed in it cannot be taken for the end of a
// field or line: "a b" becomes " 612062".
void put_name(LineWriter& line, const EntryName& name)
{
    constexpr const char* kHex = "0123456789abcdef";
    if (!line.fits || line.length + 2 * name.length + 16 > kLineRoom) {
        line.fits = false;
        return;
    }
    line.text[line.length++] = ' ';
    for (int index = 0; index < name.length; ++index) {
        // Unsigned, because a negative char would index outside the digits after the shift.
        auto byte = static_cast<unsigned char>(name.text[index]);
        line.text[line.length++] = kHex[byte >> 4];
        line.text[line.length++] = kHex[byte & 15];
    }
}

// The order of the three numbers is part of the journal's form and must stay that of
// read_identity.
void put_identity(LineWriter& line, const FileIdentity& identity)
{
    put_number(line, identity.volume);
    put_number(line, identity.objectHigh);
    put_number(line, identity.object);
}

// --- Reading a line ---

struct LineReader {
    // Stands on the blank before the next field, or at end when no field is left.
    const char* cursor;
    const char* end;
    // Cleared by the first bad field. Later reads then fail at once, so parse_line can read all
    // fields of a record and test this once.
    bool good = true;
};

// The next field: the bytes up to the next blank.
bool next_field(LineReader& line, const char*& field, std::size_t& length)
{
    // Each field must begin with its own blank; a missing field or a cursor not on a blank spoils
    // the line.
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
    // Two blanks in a row give an empty field. This returns false without clearing good, so each
    // caller has to act on the result.
    return length > 0;
}

std::uint64_t read_number(LineReader& line, std::uint64_t maximum)
{
    const char* field = nullptr;
    std::size_t length = 0;
    // 20 digits are enough for the largest 64-bit number.
    if (!next_field(line, field, length) || !is_digits(field, length) || length > 20) {
        line.good = false;
        return 0;
    }
    std::uint64_t number = 0;
    for (std::size_t index = 0; index < length; ++index) {
        std::uint64_t digit = static_cast<std::uint64_t>(field[index] - '0');
        if (number > (maximum - digit) / 10) {
            line.good = false;
            return 0;
        }
        number = number * 10 + digit;
    }
    return number;
}

// Lower case only, as put_name and the checksum tail write it; upper case digits count as damage.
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

void read_name(LineReader& line, EntryName& name)
{
    const char* field = nullptr;
    std::size_t length = 0;
    // Two digits make one byte, so an odd count is damage, and the length is checked before
    // anything is stored in the name.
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
        // The high digit comes first: "61" gives 6 * 16 + 1 = 97, the letter a.
        name.text[index / 2] = static_cast<char>(high * 16 + low);
    }
    name.length = static_cast<int>(length / 2);
    name.text[name.length] = '\0';
    // The decoded bytes are checked again, since hex can spell a separator, a zero byte or "..".
    if (!is_plain_entry_name(name)) {
        line.good = false;
    }
}

void read_identity(LineReader& line, FileIdentity& identity)
{
    identity.volume = read_number(line, UINT64_MAX);
    identity.objectHigh = read_number(line, UINT64_MAX);
    identity.object = read_number(line, UINT64_MAX);
}

// Checks the checksum first and reads fields only from content that matches it. Each case reads
// its fields in the order journal_append puts them, so a change to one needs the same change in
// the other.
bool parse_line(const char* text, std::size_t length, JournalRecord& record)
{
    // "<content> *<8 hex digits>", the content at least its record's letter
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
    // Leaves out the blank, the star and the eight digits, the same bytes the writer had not yet
    // added when it took the checksum.
    std::size_t contentLength = length - 10;
    if (checksum(text, contentLength) != expected) {
        return false;
    }
    // Fields that this record type does not carry must not keep values from the record read
    // before.
    record = JournalRecord{};
    record.type = static_cast<RecordType>(text[0]);
    // Starts right after the letter, where the blank of the first field is expected.
    LineReader line{text + 1, text + contentLength};
    switch (record.type) {
    case RecordType::Header: {
        const char* field = nullptr;
        std::size_t fieldLength = 0;
        if (!next_field(line, field, fieldLength) || fieldLength != std::strlen(kJournalForm) ||
            std::memcmp(field, kJournalForm, fieldLength) != 0) {
            return false;
        }
        record.processNumber = static_cast<unsigned long>(read_number(line, 0xffffffffULL));
        break;
    }
    case RecordType::Staging:
        record.folder = static_cast<FolderId>(read_number(line, FolderCount - 1));
        read_name(line, record.name);
        // good is tested first, so the name is looked at only when read_name has filled and
        // terminated it.
        line.good = line.good && (is_output_folder(record.folder) || record.folder == SourceArchiveFolder) &&
                    is_staging_folder_name(record.name.text);
        break;
    case RecordType::Source:
        record.index = static_cast<int>(read_number(line, kRecordIndexMax));
        read_name(line, record.name);
        read_identity(line, record.identity);
        record.size = static_cast<std::int64_t>(read_number(line, INT64_MAX));
        record.route = static_cast<ArchiveRouteId>(read_number(line, 1));
        read_name(line, record.archive);
        break;
    case RecordType::Message:
        record.index = static_cast<int>(read_number(line, kRecordIndexMax));
        record.folder = static_cast<FolderId>(read_number(line, FolderCount - 1));
        read_name(line, record.name);
        record.number = static_cast<long>(read_number(line, static_cast<std::uint64_t>(kNameNumberMax)));
        read_identity(line, record.identity);
        // A checksum shows only that the line is as written, so the folder and the name's form are
        // checked as well.
        line.good = line.good && is_output_folder(record.folder) && is_message_file_name(record.name);
        break;
    case RecordType::Copy:
        record.index = static_cast<int>(read_number(line, kRecordIndexMax));
        read_name(line, record.name);
        read_identity(line, record.identity);
        line.good = line.good && is_staged_copy_name(record.name);
        break;
    case RecordType::Removing:
        record.index = static_cast<int>(read_number(line, kRecordIndexMax));
        read_name(line, record.name);
        line.good = line.good && is_staging_folder_name(record.name.text);
        break;
    case RecordType::Route:
        record.index = static_cast<int>(read_number(line, kRecordIndexMax));
        record.route = static_cast<ArchiveRouteId>(read_number(line, 1));
        break;
    case RecordType::Voided:
    case RecordType::Told:
        record.index = static_cast<int>(read_number(line, kRecordIndexMax));
        break;
    // No fields: any byte between the letter and the checksum tail leaves the cursor short of the
    // end and refuses the line.
    case RecordType::Commit:
        break;
    default:
        return false;
    }
    // Every byte of the content must have been used, so a line with surplus fields is refused too.
    return line.good && line.cursor == line.end;
}

}  // namespace

// Number 1 gives "~fvs-journal-1.tmp". is_staging_folder_name refuses this form because "journal"
// is not digits, so a journal is not taken for a staging folder.
EntryName journal_name(int number)
{
    EntryName name;
    name.length = std::snprintf(name.text, sizeof(name.text), "~fvs-journal-%d.tmp", number);  // always fits
    return name;
}

// The form must stay the one is_staging_folder_name accepts, or the Staging and Removing records
// of such a folder would read as damaged.
EntryName staging_folder_name(unsigned long processNumber, unsigned long counter)
{
    EntryName name;
    name.length = std::snprintf(name.text, sizeof(name.text), "~fvs-%lu-%lu.tmp", processNumber, counter);  // always fits
    return name;
}

bool is_staging_folder_name(const char* name)
{
    std::size_t length = std::strlen(name);
    // Nine is the length of "~fvs-" and ".tmp" together, so a longer name has something between
    // them.
    if (length <= 9 || std::strncmp(name, "~fvs-", 5) != 0 || std::strcmp(name + length - 4, ".tmp") != 0) {
        return false;
    }
    const char* numbers = name + 5;
    // For "~fvs-12-3.tmp" the length is 13, leaving the 4 bytes "12-3" to check.
    std::size_t numbersLength = length - 9;
    const void* dash = std::memchr(numbers, '-', numbersLength);
    if (dash == nullptr) {
        return false;
    }
    auto firstLength = static_cast<std::size_t>(static_cast<const char*>(dash) - numbers);
    // The split is at the first dash, so "1-2-3" fails: its second part "2-3" is not all digits.
    return is_digits(numbers, firstLength) && is_digits(numbers + firstLength + 1, numbersLength - firstLength - 1);
}

// Turns "a.xml" into "a.tmp". A name without the ending gives false and leaves staged untouched.
bool staged_name_of(const EntryName& final, EntryName& staged)
{
    if (final.length < 4 || std::strcmp(final.text + final.length - 4, ".xml") != 0) {
        return false;
    }
    staged = final;
    // Both endings have four characters, so the length stays; the fifth byte is the terminator.
    std::memcpy(staged.text + staged.length - 4, ".tmp", 5);
    return true;
}

// --- Writing ---

SysError journal_begin(const HeldFolder& archiveFolder)
{
    // The one writer is about to be reused, so a journal still open is closed first and its file
    // stays on disk.
    journal_close_kept();
    for (int number = 1; number <= kJournalNamesMax; ++number) {
        EntryName name = journal_name(number);
        CreateResult created = create_new_at(writer, archiveFolder, name.text);
        if (created.outcome == CreateOutcome::Exists) {
            continue;  // a journal another delivery left for a person, or one still to finish
        }
        if (created.outcome == CreateOutcome::Failed) {
            return created.error;
        }
        currentName = name;
        // Reset before the header is appended, since journal_append does nothing while an old
        // failure is set.
        writeFailure = kNoError;
        written = 0;
        JournalRecord header{};
        header.type = RecordType::Header;
        header.processNumber = process_number();
        // A failure to write the header is not returned here; it stays in writeFailure and comes
        // out at journal_flush or journal_sync.
        journal_append(header);
        return kNoError;
    }
    return SysError{EEXIST};  // every journal name is taken by journals kept for a person
}

bool journal_is_open() { return stream_is_open(writer); }

const char* journal_current_name() { return currentName.text; }

// Builds the whole line in memory and writes it in one call. Failures are not returned: the first
// one is kept and later records are dropped, so the caller must look at journal_flush or
// journal_sync before relying on what was appended. A Route record of index 3 and route 1 is its
// letter, " 3 1" and the checksum tail.
void journal_append(const JournalRecord& record)
{
    if (!stream_is_open(writer) || writeFailure.failed()) {
        return;
    }
    LineWriter line;
    line.text[line.length++] = static_cast<char>(record.type);
    switch (record.type) {
    case RecordType::Header:
        // put_text adds no blank of its own, unlike put_number and put_name.
        put_text(line, " ");
        put_text(line, kJournalForm);
        put_number(line, record.processNumber);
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
    case RecordType::Told:
        put_number(line, static_cast<std::uint64_t>(record.index));
        break;
    case RecordType::Commit:
        break;
    }
    // Tested before the checksum is added, so a line that lacks a field is never written with a
    // valid check.
    if (!line.fits) {
        writeFailure = SysError{ENAMETOOLONG};
        return;
    }
    char tail[16];
    (void)std::snprintf(tail, sizeof(tail), " *%08" PRIx32 "\n",
                        checksum(line.text, static_cast<std::size_t>(line.length)));  // always fits
    put_text(line, tail);
    SysError error = stream_write(writer, reinterpret_cast<const unsigned char*>(line.text), line.length);
    if (error.failed()) {
        // Part of the line may have reached the file. Keeping the failure stops further lines from
        // being added behind it.
        writeFailure = error;
        return;
    }
    written += line.length;
}

std::int64_t journal_offset() { return written; }

SysError journal_flush()
{
    if (writeFailure.failed()) {
        return writeFailure;
    }
    SysError error = stream_flush(writer);
    if (error.failed()) {
        // Kept like a failed write, so that no record is appended after a failed flush.
        writeFailure = error;
    }
    return error;
}

SysError journal_remove(const HeldFolder& archiveFolder)
{
    (void)stream_close(writer);  // what it held is no longer needed: the delivery is done
    // The reader may have this journal open as well, and some platforms refuse to delete a file
    // that is open.
    journal_reader_close();
    return delete_at(archiveFolder, currentName.text);
}

SysError journal_sync()
{
    SysError error = journal_flush();
    // The sync is tried only when every append and the flush went through, so success covers all
    // records appended so far.
    return error.failed() ? error : stream_sync(writer);
}

// Leaves the file in place, unlike journal_remove, and may be called with nothing open.
void journal_close_kept()
{
    if (stream_is_open(writer)) {
        (void)stream_close(writer);  // kept as it is; a failed close changes nothing the next run checks
    }
    journal_reader_close();
}

// --- Reading ---

SysError journal_reader_open(const HeldFolder& archiveFolder, const char* name)
{
    // There is one reader, so opening a journal ends the reading of the one before.
    journal_reader_close();
    return open_source_at(reader, archiveFolder, name);
}

void journal_reader_close()
{
    if (stream_is_open(reader)) {
        (void)stream_close(reader);  // only read
    }
}

// The offset must be the start of a line, such as a value journal_offset gave; from the middle of
// a line the checksum would not match.
SysError journal_reader_seek(std::int64_t offset) { return stream_seek(reader, offset); }

// Reads one line and checks it. End is given only at a line boundary, and error is set only with
// Failed.
ReadOutcome journal_read(JournalRecord& record, SysError& error)
{
    error = kNoError;
    char line[kLineRoom];
    int length = 0;
    for (;;) {
        int byte = stream_get(reader);
        // A negative value means either the end of the file or a read failure, and the stream's
        // error state tells them apart.
        if (byte < 0) {
            if (stream_error(reader)) {
                error = reader.error;
                return ReadOutcome::Failed;
            }
            return (length == 0) ? ReadOutcome::End : ReadOutcome::Damaged;  // a last line cut short
        }
        if (byte == '\n') {
            break;
        }
        // Tested before the byte is stored, so a file without line feeds cannot run past the
        // buffer.
        if (length == kLineRoom - 1) {
            return ReadOutcome::Damaged;
        }
        line[length++] = static_cast<char>(byte);
    }
    // The line feed is not part of what is checked. An empty line is shorter than the 11 bytes a
    // record needs and counts as damaged.
    return parse_line(line, static_cast<std::size_t>(length), record) ? ReadOutcome::Record : ReadOutcome::Damaged;
}
