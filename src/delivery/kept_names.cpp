// The names of the batch's messages, kept packed one after another (a name is mostly some
// thirty bytes of the 255 it may have), and read back from the journal where they are not.
#include "delivery/kept_names.h"

#include <cstring>

namespace {

// One kept name: its folder, number and identity, then its length and bytes.
struct KeptHead {
    std::uint8_t folder;
    std::uint8_t length;
    std::int32_t number;
    FileIdentity identity;
};

constexpr int kKeptBytesMax = static_cast<int>(kKeptNamesBytesMax);
constexpr int kKeptCountMax = kKeptBytesMax / static_cast<int>(sizeof(KeptHead));

void read_kept(const DeliveryState& state, int number, MessageName& name)
{
    const unsigned char* at = state.keptBytes.items + state.kept[number];
    KeptHead head;
    std::memcpy(&head, at, sizeof(head));
    name.folder = static_cast<FolderId>(head.folder);
    name.number = head.number;
    name.identity = head.identity;
    std::memcpy(name.name.text, at + sizeof(head), head.length);
    name.name.text[head.length] = '\0';
    name.name.length = head.length;
}

bool hold_reader(DeliveryState& state)
{
    if (!state.readerOpen) {
        state.readerOpen = !journal_reader_open(state.reader, held(SourceArchiveFolder), state.journal.name.text).failed();
    }
    return state.readerOpen;
}

}  // namespace

void keep_message_name(DeliveryState& state, const MessageName& name)
{
    int number = state.messageCount++;
    if (state.kept.count != number) {
        return;  // an earlier name did not fit: the kept ones stay the first of the batch
    }
    int at = state.keptBytes.count;
    int size = static_cast<int>(sizeof(KeptHead)) + name.name.length;
    if (!state.kept.reserve(number + 1, kKeptCountMax) || !state.keptBytes.reserve(at + size, kKeptBytesMax)) {
        state.unkeptFrom = state.journal.written;  // its record is the next the journal gets
        return;
    }
    KeptHead head{static_cast<std::uint8_t>(name.folder), static_cast<std::uint8_t>(name.name.length),
                  static_cast<std::int32_t>(name.number), name.identity};
    std::memcpy(state.keptBytes.items + at, &head, sizeof(head));
    std::memcpy(state.keptBytes.items + at + sizeof(head), name.name.text, static_cast<std::size_t>(name.name.length));
    state.keptBytes.count = at + size;
    state.kept.items[state.kept.count++] = at;
}

bool kept_name(const DeliveryState& state, int number, MessageName& name)
{
    if (number < 0 || number >= state.kept.count) {
        return false;
    }
    read_kept(state, number, name);
    return true;
}

bool names_kept(const DeliveryState& state, int index, int from, int to)
{
    return state.batch[index].firstMessage + to <= state.kept.count || from >= to;
}

bool each_message(DeliveryState& state, int index, EachMessage each, void* context)
{
    const BatchFile& file = state.batch[index];
    int ordinal = 0;
    for (; ordinal < file.messages && file.firstMessage + ordinal < state.kept.count; ++ordinal) {
        MessageName name;
        read_kept(state, file.firstMessage + ordinal, name);
        if (!each(context, name, ordinal)) {
            return true;
        }
    }
    if (ordinal == file.messages) {
        return true;
    }
    // The rest from the journal: from the first name not kept, or from the file's first record.
    std::int64_t from = (ordinal > 0) ? state.unkeptFrom : file.journalFrom;
    if (journal_flush(state.journal).failed() || !hold_reader(state) ||
        journal_reader_seek(state.reader, from).failed()) {
        return false;
    }
    // From the first name not kept on, the file's records are its messages from the first
    // not kept; from its first record on, all of them.
    JournalRecord record{};
    SysError error;
    ReadOutcome outcome = ReadOutcome::Record;
    while (ordinal < file.messages && (outcome = journal_read(state.reader, record, error)) != ReadOutcome::End &&
           outcome != ReadOutcome::Failed) {
        if (outcome != ReadOutcome::Record || record.type != RecordType::Message || record.index != index) {
            continue;
        }
        MessageName name{record.folder, record.name, record.number, record.identity};
        if (!each(context, name, ordinal++)) {
            return true;
        }
    }
    return ordinal == file.messages;
}

MessageName current_name(const DeliveryState& state, int index, int ordinal, const MessageName& planned)
{
    MessageName now = planned;
    for (int entry = 0; entry < state.renamed.count; ++entry) {
        const RenamedMessage& renamed = state.renamed[entry];
        if (renamed.file == index && renamed.ordinal == ordinal) {
            now.name = renamed.name;
            now.number = renamed.number;
        }
    }
    return now;
}

bool keep_renamed(DeliveryState& state, const RenamedMessage& renamed)
{
    RenamedMessage* slot = state.renamed.push(kBatchFilesMax * 64);
    if (slot == nullptr) {
        return false;
    }
    *slot = renamed;
    return true;
}

void clear_names(DeliveryState& state)
{
    if (state.readerOpen) {
        journal_reader_close(state.reader);
        state.readerOpen = false;
    }
    state.messageCount = 0;
    state.kept.clear();
    state.keptBytes.clear();
    state.renamed.clear();
    state.unkeptFrom = 0;
}
