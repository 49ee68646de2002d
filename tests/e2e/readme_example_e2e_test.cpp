// The worked example of the README, run for real: the lines it shows and the files it
// leaves must stay exactly what the README promises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using test_support::closing_lines;
using test_support::list_tree;
using test_support::make_folder;
using test_support::read_file;
using test_support::run_tool;
using test_support::TempFolder;
using test_support::write_file;

// Runs the tool once in a fresh folder on a single source file that holds two invoices and a
// feedback message, then compares the exit code, the console text, the folder tree and the bytes
// of the files left behind. The three message constants serve as the input and, passed through
// as_written, as the expected output, so an edit to one of them moves both sides together.
const std::string kFirstInvoice =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n"
    "<Finvoice Version=\"1.3\">\n"
    "<SellerPartyDetails><SellerOrganisationName>Yritys Oy</SellerOrganisationName></SellerPartyDetails>\n"
    "<InvoiceDetails><InvoiceNumber>1001</InvoiceNumber><InvoiceDate Format=\"CCYYMMDD\">20051130</InvoiceDate></InvoiceDetails>\n"
    "</Finvoice>";
const std::string kSecondInvoice =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n"
    "<Finvoice Version=\"1.3\">\n"
    "<SellerPartyDetails><SellerOrganisationName>Yritys Oy</SellerOrganisationName></SellerPartyDetails>\n"
    "<InvoiceDetails><InvoiceNumber>1002</InvoiceNumber><InvoiceDate Format=\"CCYYMMDD\">20051130</InvoiceDate></InvoiceDetails>\n"
    "</Finvoice>";
const std::string kFeedback =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<Finvoiceack Version=\"1.0\">\n"
    "<Acknowledgement>...</Acknowledgement>\n"
    "</Finvoiceack>";

// The message as its file holds it: the label rewritten, CR LF after the end tag.
std::string as_written(std::string message)
{
    // The quotes are part of the search text, so a whole attribute value is matched. kFeedback
    // already says ISO-8859-1: find returns npos for it and just the line end is added.
    const std::string label = "\"ISO-8859-15\"";
    auto at = message.find(label);
    if (at != std::string::npos) {
        message.replace(at, label.size(), "\"ISO-8859-1\"");
    }
    return message + "\r\n";
}

TEST(ReadmeExample, RunShowsTheLinesAndLeavesTheFiles)
{
    TempFolder folder;
    // The LF after each message is a separator, not part of the message, which is why as_written
    // can start from the bare constants.
    const std::string material = kFirstInvoice + "\n" + kSecondInvoice + "\n" + kFeedback + "\n";
    make_folder(folder / "Saapuneet aineistot");
    write_file(folder / "Saapuneet aineistot/aineisto.txt", material);

    auto run = run_tool(FVS_TOOL, {}, folder.path());

    EXPECT_EQ(run.exitCode, 0);
    // Both invoices have the same seller and date, so both come to Yritys_Oy_20051130 and the
    // second gets _1. Byte 84 hex is the letter ä in code page 850.
    EXPECT_EQ(run.output, test_support::console_text("K\x84sitell\x84\x84n Saapuneet aineistot\\aineisto.txt\n"
                                                   "   Kirjoitetaan Laskut\\Yritys_Oy_20051130.xml\n"
                                                   "   Kirjoitetaan Laskut\\Yritys_Oy_20051130_1.xml\n"
                                                   "   Kirjoitetaan Virhepalautteet\\Finvoiceack.xml\n"
                                                   "Arkistoidaan Saapuneet aineistot\\Arkisto\\aineisto.txt\n"
                                                   " \n") +
                              closing_lines());
    EXPECT_EQ(list_tree(folder.path()),
              split_support::with(split_support::kEmptyLayout,
                                  {"Laskut/Yritys_Oy_20051130.xml", "Laskut/Yritys_Oy_20051130_1.xml",
                                   "Saapuneet aineistot/Arkisto/aineisto.txt", "Virhepalautteet/Finvoiceack.xml"}));
    EXPECT_EQ(read_file(folder / "Laskut/Yritys_Oy_20051130.xml"), as_written(kFirstInvoice));
    EXPECT_EQ(read_file(folder / "Laskut/Yritys_Oy_20051130_1.xml"), as_written(kSecondInvoice));
    EXPECT_EQ(read_file(folder / "Virhepalautteet/Finvoiceack.xml"), as_written(kFeedback));
    // The archived file keeps the ISO-8859-15 labels and the LF line ends: the rewriting shows in
    // the split files, not in the source material.
    EXPECT_EQ(read_file(folder / "Saapuneet aineistot/Arkisto/aineisto.txt"), material);
}

}  // namespace
