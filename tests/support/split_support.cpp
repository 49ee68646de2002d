/*
 * Builds both sides of a comparison: the message bytes that go into a material file, and the file
 * bytes, console lines and folder lists expected after a run. The message builders return text
 * that can be joined into one material, and written turns such a message into the bytes of its
 * output file. The console lines built here go through line, which sets their code page and line
 * break, and log_form turns console lines into the log's form. A Workspace ties the inputs to one
 * temporary folder: put and parameters write files there first, and a run method then starts the
 * tool in it.
 */
#include "split_support.h"

#include <algorithm>
#include <set>

namespace split_support {

// The values go in as raw bytes with no escaping, so a caller can plant markup in them. No line
// break follows the root's end tag: messages joined directly stand back to back.
std::string invoice(const std::string& seller, const std::string& date, const std::string& rows)
{
    return kDeclaration15 + "\r\n<Finvoice Version=\"3.0\">\r\n<SellerPartyDetails>\r\n"
           "<SellerOrganisationName>" + seller + "</SellerOrganisationName>\r\n</SellerPartyDetails>\r\n"
           "<InvoiceDetails><InvoiceDate Format=\"CCYYMMDD\">" + date + "</InvoiceDate></InvoiceDetails>\r\n" +
           rows + "</Finvoice>";
}

std::string feedback(const std::string& text)
{
    return kDeclaration15 + "\r\n<Finvoiceack Version=\"2.0\">\r\n<AckDetails><AckText>" + text +
           "</AckText></AckDetails>\r\n</Finvoiceack>";
}

std::string receiver_info(const std::string& buyer, const std::string& address, const std::string& intermediator)
{
    return kDeclaration15 + "\r\n<FinvoiceReceiverInfo Version=\"1.0\">\r\n<BuyerPartyDetails><BuyerOrganisationName>" +
           buyer + "</BuyerOrganisationName></BuyerPartyDetails>\r\n<InvoiceRecipientDetails>"
           "<InvoiceRecipientAddress>" + address + "</InvoiceRecipientAddress>"
           "<InvoiceRecipientIntermediatorAddress>" + intermediator +
           "</InvoiceRecipientIntermediatorAddress></InvoiceRecipientDetails>\r\n</FinvoiceReceiverInfo>";
}

std::string written(const std::string& message)
{
    std::string bytes = message;
    const std::string label = "\"ISO-8859-15\"";
    // The label with its quotes is 13 bytes and the last 5 stands at at + 11. Erasing it leaves
    // "ISO-8859-1" in 12 bytes, so the next search starts just past the closing quote. Each
    // occurrence is rewritten, also one outside the declaration.
    for (std::size_t at = bytes.find(label); at != std::string::npos; at = bytes.find(label, at + 12)) {
        bytes.erase(at + 11, 1);
    }
    return bytes + "\r\n";
}

std::string line(const std::string& latin1) { return test_support::cp850(latin1) + test_support::console_line_break(); }

std::vector<std::string> with(std::vector<std::string> entries, const std::vector<std::string>& more)
{
    // Duplicates stay: an entry found in both lists comes out twice.
    entries.insert(entries.end(), more.begin(), more.end());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::string> folder_layout(const std::vector<std::pair<FolderId, std::string>>& given)
{
    std::set<std::string> folders;
    for (int folder = 0; folder < FolderCount; ++folder) {
        std::string text = kFolders[static_cast<std::size_t>(folder)].defaultText;
        // The loop has no early exit, so the last text given for the same folder wins.
        for (const auto& [id, replacement] : given) {
            if (id == folder) {
                text = replacement;
            }
        }
        std::replace(text.begin(), text.end(), '\\', '/');
        // A separator left at the end would add a wrong entry: "A/B/" would also give "A/B//".
        while (!text.empty() && text.back() == '/') {
            text.pop_back();
        }
        // Adds each level from the top: "A/B" gives "A/" and then, when find returns npos and
        // substr takes the whole text, "A/B/". The search starts at index 1, so a leading slash is
        // not a level of its own. The set merges parents that several folders share and keeps the
        // result sorted.
        for (std::size_t level = 0; !text.empty() && level != std::string::npos;) {
            level = text.find('/', level + 1);
            folders.insert(text.substr(0, level) + "/");
        }
    }
    return std::vector<std::string>(folders.begin(), folders.end());
}

std::string log_form(const std::string& consoleLines)
{
    const std::string console = "\x86\x84\x94\x8f\x8e\x99";
    const std::string latin1 = "\xe5\xe4\xf6\xc5\xc4\xd6";
    std::string bytes;
    for (std::size_t index = 0; index < consoleLines.size(); ++index) {
        char byte = consoleLines[index];
        // The two strings pair up by index: \x84 is at index 1 in console, and index 1 in latin1
        // is \xe4.
        std::size_t letter = console.find(byte);
        // Only a CR right before a line feed is dropped; a lone CR is copied. Lines ending in "\n"
        // and in "\r\n" therefore give the same log bytes.
        if (byte == '\r' && index + 1 < consoleLines.size() && consoleLines[index + 1] == '\n') {
            continue;  // the console's CR LF: the log's comes from the line feed
        }
        if (byte == '\n') {
            bytes += "\r\n";
        } else {
            bytes += (letter == std::string::npos) ? byte : latin1[letter];
        }
    }
    return bytes;
}

std::string Workspace::source(const std::string& name) const { return folder / ("Saapuneet aineistot/" + name); }

void Workspace::put(const std::string& name, const std::string& bytes) const
{
    // Made here so that a file can be put into a fresh workspace without another call first.
    test_support::make_folder(folder / "Saapuneet aineistot");
    test_support::write_file(source(name), bytes);
}

void Workspace::parameters(const std::string& text) const { test_support::write_file(folder / "Param.txt", text); }

test_support::ToolRun Workspace::run(const std::vector<std::string>& extraEnvironment) const
{
    return test_support::run_tool(FVS_TOOL, {}, folder.path(), extraEnvironment);
}

test_support::ToolRun Workspace::run_with_faults(const std::string& rules) const
{
    // The clock of batches stands still: the same material makes the same calls each time.
    return test_support::run_tool(FVS_TOOL_FAULTS, {}, folder.path(), {"FVS_FAULTS=" + rules, "FVS_CLOCK_FROZEN=1"});
}

test_support::ToolRun Workspace::run_with_hook(const std::string& rules, const std::string& command) const
{
    // The clock is not frozen here, unlike in run_with_faults, so rules should not rely on the
    // same calls from run to run.
    return test_support::run_tool(FVS_TOOL_FAULTS, {}, folder.path(), {"FVS_FAULTS=" + rules, "FVS_HOOK=" + command});
}

// The name is ISO-8859-1 text, since line converts it to the console's code page. The expected
// path has a backslash, although source builds the same path with a slash.
std::string processing(const std::string& name) { return line("K\xe4sitell\xe4\xe4n Saapuneet aineistot\\" + name); }
std::string writing(const std::string& path) { return line("   Kirjoitetaan " + path); }
std::string archiving(const std::string& name) { return line("Arkistoidaan Saapuneet aineistot\\Arkisto\\" + name); }

std::string invalid_at(std::size_t offset)
{
    return line("   L\xe4hdetiedosto on virheellinen positiossa " + std::to_string(offset + 1));
}

std::string kept_notice()
{
    return line("   Tiedostossa ei ollut Finvoice-laskuja, Finvoiceack-palautteita") +
           line("   tai FinvoiceReceiverInfo-vastaanottoilmoituksia.");
}

}  // namespace split_support
