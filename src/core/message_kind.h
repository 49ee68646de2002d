// The three kinds of message a material file holds, and the eight folders of a run, in one
// table: a kind's root element, its folder and archive folder with their keys and default
// texts, and how its files are named. The folder order, the folder keys and every list of
// output folders come from here, so that a fourth kind is a row of its own.
#pragma once

#include <array>

enum class MessageKind { Finvoice, Finvoiceack, FinvoiceReceiverInfo };

struct KindRow {
    MessageKind kind;
    const char* rootName;        // the root start tag searched
    const char* endTagName;      // "/" and the root name
    const char* folderKey;       // the output folder's key, also the detail of its messages
    const char* folderDefault;   // its default text, relative to the working folder
    const char* archiveKey;      // the archive folder that is only created and probed
    const char* archiveDefault;  // lies inside the output folder's default
    const char* templateKey;     // the name template's key; nullptr for a fixed name
    const char* templateDefault;
    const char* fixedName;       // the name of every file of the kind without a template
};

inline constexpr std::array<KindRow, 3> kKinds = {{
    {MessageKind::Finvoice, "Finvoice", "/Finvoice", "FinvoiceFolder", "Laskut", "FinvoiceArchiveFolder",
     "Laskut\\Arkisto", "FinvoiceFileName",
     "SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceDate", nullptr},
    {MessageKind::Finvoiceack, "Finvoiceack", "/Finvoiceack", "FinvoiceackFolder", "Virhepalautteet",
     "FinvoiceackArchiveFolder", "Virhepalautteet\\Arkisto", nullptr, nullptr, "Finvoiceack"},
    {MessageKind::FinvoiceReceiverInfo, "FinvoiceReceiverInfo", "/FinvoiceReceiverInfo",
     "FinvoiceReceiverInfoFolder", "Vastaanottoilmoitukset", "FinvoiceReceiverInfoArchiveFolder",
     "Vastaanottoilmoitukset\\Arkisto", "FinvoiceReceiverInfoFileName",
     "BuyerPartyDetails/BuyerOrganisationName + InvoiceRecipientDetails/InvoiceRecipientAddress + "
     "InvoiceRecipientDetails/InvoiceRecipientIntermediatorAddress",
     nullptr},
}};
inline constexpr int kKindCount = static_cast<int>(kKinds.size());

constexpr int kind_index(MessageKind kind) { return static_cast<int>(kind); }

// The eight folders in their fixed order: the source folder and its archive, then each
// kind's folder and its archive folder, in the kinds' order. It is the order of the checks
// and of the preparation, which decides which key a refusal names; each archive folder is
// prepared after the folder that holds its default.
enum FolderId : int {
    SourceFolder = 0,
    SourceArchiveFolder,
    FinvoiceFolder,
    FinvoiceArchiveFolder,
    FinvoiceackFolder,
    FinvoiceackArchiveFolder,
    FinvoiceReceiverInfoFolder,
    FinvoiceReceiverInfoArchiveFolder,
    FolderCount
};
static_assert(FolderCount == 2 + 2 * kKindCount, "two folders of the source and two of each kind");

// The output folder of a kind and its archive folder.
constexpr FolderId output_folder_of(int kindIndex) { return static_cast<FolderId>(2 + 2 * kindIndex); }
constexpr FolderId archive_folder_of(int kindIndex) { return static_cast<FolderId>(3 + 2 * kindIndex); }
constexpr FolderId output_folder_of(MessageKind kind) { return output_folder_of(kind_index(kind)); }

static_assert(output_folder_of(MessageKind::Finvoice) == FinvoiceFolder &&
                  output_folder_of(MessageKind::Finvoiceack) == FinvoiceackFolder &&
                  output_folder_of(MessageKind::FinvoiceReceiverInfo) == FinvoiceReceiverInfoFolder,
              "the folder order follows the kinds");

struct FolderRow {
    const char* key;
    const char* defaultText;
};

// Every folder's key and default text, in the folder order.
constexpr std::array<FolderRow, FolderCount> folder_rows()
{
    std::array<FolderRow, FolderCount> rows{};
    rows[SourceFolder] = {"SourceFolder", "Saapuneet aineistot"};
    rows[SourceArchiveFolder] = {"SourceArchiveFolder", "Saapuneet aineistot\\Arkisto"};
    for (int kind = 0; kind < kKindCount; ++kind) {
        const KindRow& row = kKinds[static_cast<std::size_t>(kind)];
        rows[static_cast<std::size_t>(output_folder_of(kind))] = {row.folderKey, row.folderDefault};
        rows[static_cast<std::size_t>(archive_folder_of(kind))] = {row.archiveKey, row.archiveDefault};
    }
    return rows;
}
inline constexpr std::array<FolderRow, FolderCount> kFolders = folder_rows();

// The folders messages are named into, in the kinds' order.
constexpr std::array<FolderId, kKindCount> output_folders()
{
    std::array<FolderId, kKindCount> folders{};
    for (int kind = 0; kind < kKindCount; ++kind) {
        folders[static_cast<std::size_t>(kind)] = output_folder_of(kind);
    }
    return folders;
}
inline constexpr std::array<FolderId, kKindCount> kOutputFolders = output_folders();
