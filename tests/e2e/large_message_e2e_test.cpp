// Messages larger than the memory a message is kept in (256 KiB): such a message goes to a
// file of its own under a provisional name before its name is known, and takes its name
// once its end tag is read. Its file holds its bytes exactly, its encoding labels rewritten
// on both sides of the edge where it left memory, its name comes from values read before
// and after that edge, and the messages after it in the material file are delivered as
// any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::list_tree;
using test_support::read_file;

const std::string kLabel = "\"ISO-8859-15\"";

// An invoice of size bytes: its seller at the start, rows of text, and its date at
// the end, so that one value is read before the message leaves memory and one after; an
// encoding label opens at each of labels (offsets from its first byte, rising). Its
// declaration's label opens at offset 29.
struct LargeInvoice {
    std::string bytes;
    std::vector<std::size_t> labels = {29};

    LargeInvoice(std::size_t size, const std::vector<std::size_t>& more)
    {
        bytes = kDeclaration15 + "\r\n<Finvoice Version=\"3.0\">\r\n<SellerPartyDetails><SellerOrganisationName>Iso Oy"
                                 "</SellerOrganisationName></SellerPartyDetails>\r\n";
        for (std::size_t at : more) {
            row_to(at);
            bytes += kLabel + "</Row>\r\n";
            labels.push_back(at);
        }
        const std::string tail =
            "<InvoiceDetails><InvoiceDate Format=\"CCYYMMDD\">20260101</InvoiceDate></InvoiceDetails>\r\n</Finvoice>";
        if (bytes.size() + 16 + tail.size() < size) {
            row_to(size - tail.size() - 8);
            bytes += "</Row>\r\n";
        }
        bytes += tail;
    }

    // Opens a row whose text reaches offset at.
    void row_to(std::size_t at)
    {
        EXPECT_GE(at, bytes.size() + 5) << "the offsets rise, a row apart";
        bytes += "<Row>";
        bytes.append(at - bytes.size(), 'x');
    }

    // Its file's bytes: each label's last "5" gone (every label here lies inside one of the
    // copy's chunks of 2009 bytes), then CR LF.
    std::string file() const
    {
        std::string expected = bytes;
        for (auto at = labels.rbegin(); at != labels.rend(); ++at) {
            EXPECT_EQ(expected.compare(*at, kLabel.size(), kLabel), 0) << *at;
            EXPECT_EQ(*at / 2009, (*at + kLabel.size() - 1) / 2009) << *at << ": the label lies in one chunk";
            expected.erase(*at + 11, 1);
        }
        return expected + "\r\n";
    }
};

struct LargeCase {
    const char* label;
    std::size_t size;
    std::vector<std::size_t> labels;
};

class LargeMessage : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeMessage, IsDeliveredWholeUnderItsNameAndTheMessagesAfterItToo)
{
    const LargeCase& row = GetParam();
    LargeInvoice large(row.size, row.labels);
    ASSERT_EQ(large.bytes.size(), row.size);
    std::string after = invoice("Pieni Oy", "20260102");
    std::string ack = feedback();
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\n");
    space.put("iso.xml", large.bytes + "\r\n" + after + "\r\n" + ack + "\r\n");
    auto run = space.run();
    std::string lines = processing("iso.xml") + writing("Laskut\\Iso_Oy_20260101.xml") +
                        writing("Laskut\\Pieni_Oy_20260102.xml") + writing("Virhepalautteet\\Finvoiceack.xml") +
                        archiving("iso.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
    EXPECT_EQ(test_support::history_form(list_tree(space.folder.path())),
              with(kEmptyLayout, {"Laskut/Iso_Oy_20260101.xml", "Laskut/Log.txt", "Laskut/" + test_support::kHistoryForm,
                                  "Laskut/Pieni_Oy_20260102.xml", "Param.txt", "Saapuneet aineistot/Arkisto/iso.xml",
                                  "Virhepalautteet/Finvoiceack.xml"}))
        << "no provisional or staged file is left";
    EXPECT_TRUE(read_file(space.at("Laskut/Iso_Oy_20260101.xml")) == large.file()) << "the large message's bytes";
    EXPECT_EQ(read_file(space.at("Laskut/Pieni_Oy_20260102.xml")), written(after));
    EXPECT_EQ(read_file(space.at("Virhepalautteet/Finvoiceack.xml")), written(ack));
    EXPECT_TRUE(read_file(space.at("Saapuneet aineistot/Arkisto/iso.xml")) ==
                large.bytes + "\r\n" + after + "\r\n" + ack + "\r\n")
        << "the archive copy's bytes";
}

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// The label at 262140 lies across 256 KiB both of the material (the first read's end) and
// of the message's written bytes (the declaration's label made them one shorter): the bytes
// before it stay in memory, the chunk that holds it goes to the message's own file.
INSTANTIATE_TEST_SUITE_P(
    Table, LargeMessage,
    ::testing::Values(LargeCase{"over_256_kib", 300 * kKiB, {1000, 262140, 290000}},
                      LargeCase{"over_64_mib", 64 * kMiB + 100 * kKiB, {262140, 32 * kMiB, 64 * kMiB - 4, 64 * kMiB + 50 * kKiB}}),
    [](const ::testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.label); });

}  // namespace
