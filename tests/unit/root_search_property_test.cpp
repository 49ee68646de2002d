// Remembered root searches give exactly what searching afresh after every declaration
// gives: the same files with the same bytes, the same lines and the same result, on random
// material full of the shapes that trip a scanner.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "run/name_template.h"
#include "run/run_driver.h"
#include "split/delivery.h"
#include "split/message_splitter.h"
#include "test_support.h"

namespace {

using test_support::ConsoleCapture;
using test_support::TempFolder;

std::string random_material(std::mt19937& random)
{
    const std::vector<std::string> pieces = {
        "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\r\n",
        "<?xml version='1.0'?>",
        "<?xml-stylesheet href=\"Finvoice.xsl\" type=\"text/xsl\"?>\r\n",
        "<Finvoice Version=\"3.0\">\r\n",
        "<Finvoice>",
        "<Finvoice/>",
        "<Finvoiceack>",
        "<FinvoiceReceiverInfo>\r\n",
        "<Fin\r\nvoiceack>",
        "</Finvoice>",
        "</Finvoice>\r\n",
        "</Finvoiceack>",
        "</FinvoiceReceiverInfo>",
        "<SellerPartyDetails><SellerOrganisationName>Yritys Oy</SellerOrganisationName></SellerPartyDetails>",
        "<SellerPartyDetails><SellerOrganisationName>Toinen</SellerOrganisationName></SellerPartyDetails>",
        "<InvoiceDetails><InvoiceDate Format=\"CCYYMMDD\">20260101</InvoiceDate></InvoiceDetails>\r\n",
        "<BuyerPartyDetails><BuyerOrganisationName>M\xe4kel\xe4</BuyerOrganisationName></BuyerPartyDetails>",
        "<!-- <Finvoiceack> </Finvoice> <?xml version='1.0'?> -->",
        "<!--> <FinvoiceReceiverInfo> -->",
        "<!---->",
        "<![CDATA[<Finvoiceack></Finvoiceack>]]>",
        "<!DOCTYPE Finvoice SYSTEM \"Finvoice.dtd\">\r\n",
        "<SOAP-ENV:Envelope><eb:To>x</eb:To></SOAP-ENV:Envelope>\r\n",
        "text with > and < and \"ISO-8859-15\" ",
        "\r\n",
    };
    // A root start tag without a declaration before it makes the file invalid there: most
    // pieces are taken at random, but a whole invoice in every fourth piece or so keeps enough files
    // holding messages before their first invalid tag.
    const std::string wholeInvoice = std::string(pieces[0]) + "<Finvoice>" + pieces[13] + pieces[15] + "</Finvoice>\r\n";
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() + 7);
    std::uniform_int_distribution<int> count(5, 120);
    std::string material;
    int total = count(random);
    for (int index = 0; index < total; ++index) {
        std::size_t piece = pick(random);
        material += (piece >= pieces.size()) ? wholeInvoice : pieces[piece];
    }
    // Now and then a NUL byte late in the file, where only some searches reach it.
    if (random() % 4 == 0 && material.size() > 10) {
        std::uniform_int_distribution<std::size_t> late(material.size() * 2 / 3, material.size() - 1);
        material[late(random)] = '\0';
    }
    return material;
}

struct SplitOutcome {
    int code;
    std::int32_t count;
    std::string console;
    std::vector<std::string> files;  // name, then bytes
};

void set_folder(FolderId folder, const std::string& text)
{
    auto& room = runSettings.folderText[static_cast<std::size_t>(folder)];
    std::memcpy(room.data(), text.c_str(), text.size() + 1);
    runSettings.prefixLength[static_cast<std::size_t>(folder)] = static_cast<std::int32_t>(text.size());
    test_support::make_folder(text);
}

SplitOutcome split_with(const std::string& material, RootSearch rootSearch)
{
    TempFolder folder;
    reset_run_settings();
    apply_defaults();
    for (NameTemplate* nameTemplate : {&runSettings.finvoiceFileName, &runSettings.finvoiceReceiverInfoFileName}) {
        EXPECT_EQ(validate_name_template(nameTemplate->pathCount, nameTemplate->templateText.data()), ResultCode::Ok);
        EXPECT_EQ(split_name_template(nameTemplate->pathCount, nameTemplate->templateText.data(),
                                      nameTemplate->pathOffsets.data()),
                  ResultCode::Ok);
    }
    set_folder(FinvoiceFolder, folder / "L/");
    set_folder(FinvoiceackFolder, folder / "V/");
    set_folder(FinvoiceReceiverInfoFolder, folder / "R/");
    std::string sourcePath = folder / "source.xml";
    test_support::write_file(sourcePath, material);
    static FileStream source;
    EXPECT_FALSE(open_binary_read(source, sourcePath.c_str()).failed());
    SplitOutcome outcome{};
    {
        ConsoleCapture capture;
        delivery_begin();
        ResultCode code = split_source_file(source, static_cast<std::int64_t>(material.size()), outcome.count, rootSearch);
        // The message files are written under temporary names: give them their final ones,
        // or delete them as a failed material file's.
        if (code == ResultCode::Ok) {
            code = delivery_commit();
        } else {
            delivery_roll_back();
        }
        outcome.code = static_cast<int>(code);
        outcome.console = capture.text();
    }
    (void)stream_close(source);  // only read
    for (std::size_t at = outcome.console.find(folder.path()); at != std::string::npos;
         at = outcome.console.find(folder.path())) {
        outcome.console.replace(at, folder.path().size(), "TMP");
    }
    for (const auto& entry : test_support::list_tree(folder.path())) {
        outcome.files.push_back(entry);
        if (entry.back() != '/') {
            outcome.files.push_back(test_support::read_file(folder / entry));
        }
    }
    return outcome;
}

TEST(RootSearchProperty, RememberedSearchesSplitExactlyAsFreshOnes)
{
    int withMessages = 0;
    int withSourceError = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        std::string material = random_material(random);
        SplitOutcome remembered = split_with(material, RootSearch::Remembered);
        SplitOutcome afresh = split_with(material, RootSearch::Afresh);
        ASSERT_EQ(remembered.code, afresh.code) << "seed " << seed;
        ASSERT_EQ(remembered.count, afresh.count) << "seed " << seed;
        ASSERT_EQ(remembered.console, afresh.console) << "seed " << seed;
        ASSERT_EQ(remembered.files, afresh.files) << "seed " << seed;
        withMessages += remembered.count > 0 ? 1 : 0;
        withSourceError += remembered.code == 8 ? 1 : 0;
    }
    // The material must reach the cases that matter, or the comparison proves little.
    EXPECT_GT(withMessages, 100);
    EXPECT_GT(withSourceError, 20);
}

}  // namespace
