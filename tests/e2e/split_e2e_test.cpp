// Whole runs over material files: what each run shows and the message files it writes.
// The archive step and its failures are in archive_e2e_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::exists;
using test_support::list_tree;
using test_support::read_file;

// A message file's name is built from the seller's name and the invoice date, with the space
// turned into an underscore. Both invoices give Yritys_Oy_20051130, so the later one gets _1
// before the extension. Their Row values differ, so the content checks show which message went
// under which name.
TEST(Split, TwoInvoicesWithEqualNamesGetTheSecondNumbered)
{
    Workspace space;
    std::string first = invoice("Yritys Oy", "20051130", "<Row>1</Row>\r\n");
    std::string second = invoice("Yritys Oy", "20051130", "<Row>2</Row>\r\n");
    std::string material = first + second;
    space.put("aineisto.txt", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    // The tool prints paths with backslashes, while the checks on disk use forward slashes. A new
    // expectation needs the form that fits its side.
    EXPECT_EQ(run.output, processing("aineisto.txt") + writing("Laskut\\Yritys_Oy_20051130.xml") +
                              writing("Laskut\\Yritys_Oy_20051130_1.xml") + archiving("aineisto.txt") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130.xml")), written(first));
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130_1.xml")), written(second));
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/aineisto.txt")), material);
    // Comparing the whole tree also catches what the single reads cannot: a leftover temporary
    // file, or a material file still lying in the incoming folder after it was archived.
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/Yritys_Oy_20051130.xml", "Laskut/Yritys_Oy_20051130_1.xml",
                                  "Saapuneet aineistot/Arkisto/aineisto.txt"}));
}

// Messages are written in the order they stand in the material, not grouped by kind, so the notice
// comes first in the output although its folder differs from the invoices'.
TEST(Split, EachKindGoesToItsFolderAndTextAroundMessagesIsNotCopied)
{
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    std::string ack = feedback();
    // Each byte that cannot stand in a name becomes one underscore and runs are not merged: the
    // second \xe4, the space, the ampersand and the next space give the four underscores in
    // M_kel____Co.
    std::string notice = receiver_info("M\xe4kel\xe4 & Co", "FI12 345", "BANKFIHH");
    // The entity is not decoded for the name: "A &amp; B" keeps the letters amp and becomes
    // A__amp__B. The dots of the date are replaced too, giving 1_2_2026.
    std::string second = invoice("A &amp; B", "1.2.2026");
    // Stray text stands before, between and after the messages, while bill and ack touch with
    // nothing between them, so the end of one must be found exactly for the next to be whole.
    std::string material = "garbage before\r\n" + notice + "\r\n--between--\r\n" + bill + ack + "\r\n" + second + "trailing";
    space.put("m.xml", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") +
                              writing("Vastaanottoilmoitukset\\M_kel____Co_FI12_345_BANKFIHH.xml") +
                              writing("Laskut\\Yritys_Oy_20051130.xml") + writing("Virhepalautteet\\Finvoiceack.xml") +
                              writing("Laskut\\A__amp__B_1_2_2026.xml") + archiving("m.xml") + kBlankLine +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("Vastaanottoilmoitukset/M_kel____Co_FI12_345_BANKFIHH.xml")), written(notice));
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130.xml")), written(bill));
    EXPECT_EQ(read_file(space.at("Virhepalautteet/Finvoiceack.xml")), written(ack));
    EXPECT_EQ(read_file(space.at("Laskut/A__amp__B_1_2_2026.xml")), written(second));
    EXPECT_FALSE(exists(space.source("m.xml")));
}

TEST(Split, LoneDeclarationsBeforeMessages)
{
    Workspace space;
    std::string withOwnDeclaration = invoice("Own", "1");
    // A lone declaration, then a message with its own: the copy starts at the later one.
    // Then a lone declaration followed by a root without one: the copy takes everything
    // from the lone declaration on. Last a declaration with no root after it.
    std::string rootOnly = "<Finvoice><SellerPartyDetails><SellerOrganisationName>Lone</SellerOrganisationName>"
                           "</SellerPartyDetails></Finvoice>";
    std::string material = kDeclaration1 + "\r\nstray\r\n" + withOwnDeclaration + "\r\n" +
                           kDeclaration1 + "\r\n<!-- x -->\r\n" + rootOnly + "\r\n" + kDeclaration1 + "\r\n";
    space.put("m.xml", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    // Two "writing" lines for three lone declarations: the last one, with no root after it, gives
    // neither a file nor an error, and the material is still archived. Lone_ ends in an underscore
    // because the invoice has no date, yet the separator is kept.
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Own_1.xml") + writing("Laskut\\Lone_.xml") +
                              archiving("m.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Own_1.xml")), written(withOwnDeclaration));
    EXPECT_EQ(read_file(space.at("Laskut/Lone_.xml")), kDeclaration1 + "\r\n<!-- x -->\r\n" + rootOnly + "\r\n");
}

// The material is checked as a whole before the first write: the valid first invoice gets neither
// a "writing" line nor a file when a later one holds a forbidden byte.
TEST(Split, NulByteInTheSecondInvoiceStopsBeforeAnyFileIsWritten)
{
    Workspace space;
    std::string first = invoice("Yritys Oy", "20051130");
    std::string second = invoice("Toinen", "2");
    // Overwrites a byte instead of inserting one, so the lengths stay the same and the bad byte
    // stands at first.size() + 60 in the material.
    second[60] = '\0';
    std::string material = first + second;
    space.put("m.xml", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 8);
    // The reported position counts from the start of the material file, not from the start of the
    // message that holds the byte.
    EXPECT_EQ(run.output, processing("m.xml") + invalid_at(first.size() + 60) + kBlankLine + closing_lines());
    // The material file stays in the incoming folder and nothing reaches Arkisto, so a failed
    // check leaves the input where it was.
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
    EXPECT_EQ(read_file(space.source("m.xml")), material);
}

// The limit covers the folder text and the name part together. "Laskut\" takes 7 of the 253
// characters, which leaves 246 for the name; ".xml" is added after the cut and does not count.
TEST(Split, NamePartIsCutAt253CharactersWithTheFolderText)
{
    struct CutCase {
        std::size_t sellerLength;
        std::string expectedName;
    };
    const std::vector<CutCase> cases = {
        {300, std::string(246, 'S')},              // the path reaches 253 inside the value
        {246, std::string(246, 'S')},              // exactly 253: no separator follows
        {245, std::string(245, 'S') + "_"},        // the separator is the 253rd character
        {244, std::string(244, 'S') + "_2"},       // one byte of the date still fits
    };
    for (const CutCase& cutCase : cases) {
        // A new workspace for each case: the first two rows expect the same name, so in a shared
        // folder the second would be numbered.
        Workspace space;
        std::string bill = invoice(std::string(cutCase.sellerLength, 'S'), "20260101");
        space.put("m.xml", bill);
        auto run = space.run();
        EXPECT_EQ(run.exitCode, 0) << cutCase.sellerLength;
        std::string name = cutCase.expectedName + ".xml";
        EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\" + name) + archiving("m.xml") + kBlankLine +
                                  closing_lines())
            << cutCase.sellerLength;
        // Only the file name is cut. The message inside keeps the seller's name at full length.
        EXPECT_EQ(read_file(space.at("Laskut/" + name)), written(bill)) << cutCase.sellerLength;
    }
}

TEST(Split, EncodingLabelsAreRewrittenUnlessChangeIsNo)
{
    // One row holds the near misses: a lower-case label in double quotes is rewritten in its own
    // case, while the single-quoted one and the one with a space before its closing quote stay as
    // they are.
    const std::string body = "<Row a=\"iso-8859-15\" b='ISO-8859-15' c=\"ISO-8859-15 \">\"ISO-8859-15\"\"ISO-8859-15\"</Row>\r\n";
    const std::string message = invoice("Label", "1", body);
    {
        Workspace space;
        space.put("m.xml", message);
        auto run = space.run();
        EXPECT_EQ(run.exitCode, 0);
        std::string expected = message;
        // The first upper-case match is the label in the XML declaration. 13 is the length of the
        // label with both quotes; each replacement shortens the text by one byte, so every
        // position is searched for afresh.
        expected.replace(expected.find("\"ISO-8859-15\""), 13, "\"ISO-8859-1\"");
        expected.replace(expected.find("\"iso-8859-15\""), 13, "\"iso-8859-1\"");
        // Of two labels back to back only the first is rewritten.
        expected.replace(expected.find(">\"ISO-8859-15\"\"ISO") + 1, 13, "\"ISO-8859-1\"");
        EXPECT_EQ(read_file(space.at("Laskut/Label_1.xml")), expected + "\r\n");
    }
    {
        Workspace space;
        // With the change switched off the message is copied byte for byte, its declaration
        // included; only the closing line break is added.
        space.parameters("Change_ISO-8859-15_to_ISO-8859-1 = NO\r\n");
        space.put("m.xml", message);
        auto run = space.run();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(read_file(space.at("Laskut/Label_1.xml")), message + "\r\n");
    }
}

TEST(Split, LabelAcrossACopyChunkBoundaryStaysAsItIs)
{
    // The copy moves 2009 bytes at a time from the declaration on; a label whose opening
    // quote stands 6 bytes before a chunk's end is split between two chunks.
    Workspace space;
    // Built without rows just to learn where they will be inserted: the offset of the end tag is
    // where the first "<R>" will start.
    std::string head = invoice("Chunk", "1", "");
    std::size_t rowsAt = head.find("</Finvoice>");
    // The 3 is the length of "<R>". The label's opening quote then lands at rowsAt + 3 + filler =
    // 2003, so the first chunk, offsets 0 to 2008, ends after "ISO-8 and the next one starts with
    // 859-15". The text before the rows must not be longer than 2000 bytes, or the unsigned
    // subtraction wraps.
    std::string filler(2009 - 6 - rowsAt - 3, 'x');
    std::string rows = "<R>" + filler + "\"ISO-8859-15\"</R>\r\n<R>\"ISO-8859-15\"</R>\r\n";
    std::string message = invoice("Chunk", "1", rows);
    // Guards the arithmetic above: if invoice() put the rows elsewhere, the label would miss the
    // boundary and the test would no longer show anything. The "</R>" in the search passes over
    // the declaration's label.
    ASSERT_EQ(message.find("\"ISO-8859-15\"</R>"), 2009u - 6);
    space.put("m.xml", message);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    std::string expected = message;
    // The "?>" picks the declaration's label and rfind the one in the last row. The split label
    // between them is left alone in the expected text, and the last row shows that rewriting goes
    // on after it.
    expected.replace(expected.find("\"ISO-8859-15\"?>"), 13, "\"ISO-8859-1\"");
    expected.replace(expected.rfind("\"ISO-8859-15\""), 13, "\"ISO-8859-1\"");
    EXPECT_EQ(read_file(space.at("Laskut/Chunk_1.xml")), expected + "\r\n");
}

TEST(Split, NoFreeNameEndsTheFileAndDeletesWhatWasWritten)
{
    // Every query for a name of the second invoice answers "taken" (EEXIST, 17).
    Workspace space;
    std::string first = invoice("Eka", "1");
    space.put("m.xml", first + invoice("Toka", "2"));
    // The fault is limited to paths with Laskut/Toka, so the first invoice is named and written
    // normally and there is something to roll back.
    auto run = space.run_with_faults("query@Laskut/Toka#1+=17");
    EXPECT_EQ(run.exitCode, 9);
    // The failed name is shown without a number or extension, and no "writing" line comes for it,
    // as that line is told only once a free name is found.
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Eka_1.xml") +
                              line("   Tiedostolle ei l\xf6ytynyt yksil\xf6llist\xe4 nime\xe4.") +
                              line("   Laskut\\Toka_2") + kRolledBack + closing_lines());
    // The rollback covers the whole material file: an invoice that was already written is deleted
    // too, and the source stays in place unarchived.
    EXPECT_FALSE(exists(space.at("Laskut/Eka_1.xml")));
    EXPECT_TRUE(exists(space.source("m.xml")));
}

// "Finvoiceack" begins with "Finvoice", so a break inside the name could make the message pass for
// an invoice. It must go to Virhepalautteet, and the break is kept in the copy.
TEST(Split, RootNameBrokenByALineBreakIsTakenAsTheLongerKind)
{
    Workspace space;
    std::string ack = kDeclaration1 + "<Fin\r\nvoiceack><AckText>x</AckText></Finvoiceack>";
    // A normal invoice right after the broken root shows that the feedback message ended at its
    // own end tag and that splitting went on from there.
    std::string bill = invoice("Jalkeen", "1");
    space.put("m.xml", ack + bill);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Virhepalautteet\\Finvoiceack.xml") +
                              writing("Laskut\\Jalkeen_1.xml") + archiving("m.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Virhepalautteet/Finvoiceack.xml")), ack + "\r\n");
}

}  // namespace

namespace {

// The bytes from the declaration at declarationAt through the end tag after it.
std::string message_at(const std::string& material, std::size_t declarationAt, const std::string& endTag)
{
    // The end tag must occur after declarationAt; callers pass the one that fits the message's
    // kind, since a wrong one would run on into a later message.
    std::size_t end = material.find(endTag, declarationAt) + endTag.size();
    return material.substr(declarationAt, end - declarationAt);
}

TEST(Split, MaterialAsOperatorsDeliverIt)
{
    // SOAP envelopes without declarations before the messages, stylesheet instructions,
    // an older invoice with a DOCTYPE and comments before its root, a receiver
    // notification among the invoices, CR LF line ends, ISO-8859-15 letters.
    std::string material = read_file(std::string(FVS_SOURCE_DIR) + "/tests/fixtures/operator_material.xml");
    // Expected messages are cut from the fixture itself by these offsets, so its text is not
    // repeated here. The order of declarations is the order of messages.
    std::vector<std::size_t> declarations;
    for (std::size_t at = material.find("<?xml version"); at != std::string::npos;
         at = material.find("<?xml version", at + 1)) {
        declarations.push_back(at);
    }
    // An ASSERT, not an EXPECT, because the indexes 0 to 4 below would read past the end if the
    // fixture held fewer declarations.
    ASSERT_EQ(declarations.size(), 5u);
    Workspace space;
    space.put("FINVOICE_20260922.xml", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("FINVOICE_20260922.xml") + writing("Laskut\\L_hett_j__Oy_20260922.xml") +
                              writing("Laskut\\L_hett_j__Oy_20260922_1.xml") +
                              writing("Vastaanottoilmoitukset\\M_kel___amp__Co_FI1180201710224434_DABAFIHH.xml") +
                              writing("Laskut\\Pullin_Musiikki_oy__20041215.xml") +
                              writing("Laskut\\Myyj__Oy_20260901.xml") + archiving("FINVOICE_20260922.xml") +
                              kBlankLine + closing_lines());
    const std::pair<std::string, std::string> files[] = {
        {"Laskut/L_hett_j__Oy_20260922.xml", message_at(material, declarations[0], "</Finvoice>")},
        {"Laskut/L_hett_j__Oy_20260922_1.xml", message_at(material, declarations[1], "</Finvoice>")},
        {"Vastaanottoilmoitukset/M_kel___amp__Co_FI1180201710224434_DABAFIHH.xml",
         message_at(material, declarations[2], "</FinvoiceReceiverInfo>")},
        {"Laskut/Pullin_Musiikki_oy__20041215.xml", message_at(material, declarations[3], "</Finvoice>")},
        {"Laskut/Myyj__Oy_20260901.xml", message_at(material, declarations[4], "</Finvoice>")},
    };
    for (const auto& [file, message] : files) {
        EXPECT_EQ(read_file(space.at(file)), written(message)) << file;
        // This looks at the expected slice, not at the file; with the equality above it proves
        // that no envelope text got into the written file either.
        EXPECT_EQ(message.find("<SOAP-ENV"), std::string::npos) << file;
    }
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/FINVOICE_20260922.xml")), material);
    EXPECT_FALSE(exists(space.source("FINVOICE_20260922.xml")));
}

// The log holds the run's own lines but not the closing ones, and the blank line is stored as a
// single space before its CR LF.
TEST(Split, LogHoldsTheRunsLinesInLatin1WithCarriageReturns)
{
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\n");
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")),
              "K\xe4sitell\xe4\xe4n Saapuneet aineistot\\m.xml\r\n"
              "   Kirjoitetaan Laskut\\Yritys_Oy_20051130.xml\r\n"
              "Arkistoidaan Saapuneet aineistot\\Arkisto\\m.xml\r\n \r\n");
}

}  // namespace

namespace {

// The plain name and _2 are taken beforehand, so four equal invoices get _1, _3, _4 and _5: a gap
// is filled first, then taken numbers are skipped, whether an earlier file or this run took them.
TEST(Split, EqualNamesTakeTheFirstFreeNumbersAroundOnesAlreadyTaken)
{
    Workspace space;
    test_support::make_folder(space.at("Laskut"));
    test_support::write_file(space.at("Laskut/Yritys_Oy_20051130.xml"), "earlier");
    test_support::write_file(space.at("Laskut/Yritys_Oy_20051130_2.xml"), "earlier");
    std::string material;
    for (int index = 0; index < 4; ++index) {
        material += invoice("Yritys Oy", "20051130", "<Row>" + std::to_string(index) + "</Row>\r\n");
    }
    space.put("m.xml", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130_1.xml") +
                              writing("Laskut\\Yritys_Oy_20051130_3.xml") + writing("Laskut\\Yritys_Oy_20051130_4.xml") +
                              writing("Laskut\\Yritys_Oy_20051130_5.xml") + archiving("m.xml") + kBlankLine +
                              closing_lines());
    // The file that was there before keeps its content, so a taken number is passed over and not
    // overwritten.
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130_2.xml")), "earlier");
}

}  // namespace
