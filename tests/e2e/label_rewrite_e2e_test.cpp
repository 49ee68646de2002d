// The encoding label rewrite belongs to messages with an XML declaration: in such a message
// every "ISO-8859-15" label in double quotes becomes "ISO-8859-1", in the declaration and in
// the body alike; a message without a declaration has no label to rewrite and is copied as
// it stands, whatever its body holds; and with the rewrite off nothing is rewritten.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::list_tree;
using test_support::read_file;

// An invoice of the seller whose body holds the label twice, in an attribute and, in small
// letters, in text; rewritten, as the rewrite leaves it.
std::string labelled_body(const std::string& seller, bool rewritten = false)
{
    const std::string digits = rewritten ? "8859-1" : "8859-15";
    return "<Finvoice Version=\"3.0\">\r\n<SellerPartyDetails><SellerOrganisationName>" + seller +
           "</SellerOrganisationName></SellerPartyDetails>\r\n<InvoiceFreeText Koodaus=\"ISO-" + digits +
           "\">merkist\xf6 \"iso-" + digits + "\"</InvoiceFreeText>\r\n</Finvoice>";
}

const std::string kDeclared = kDeclaration15 + "\r\n" + labelled_body("Julistettu");
const std::string kDeclaredRewritten = kDeclaration1 + "\r\n" + labelled_body("Julistettu", true) + "\r\n";
const std::string kBare = labelled_body("Ilman");
const std::string kBareAck = "<Finvoiceack><AckText Koodaus=\"ISO-8859-15\">x</AckText></Finvoiceack>";

// The file of a message: its bytes as they stand, then CR LF.
std::string unchanged(const std::string& message) { return message + "\r\n"; }

struct LabelCase {
    const char* label;
    std::string parameters;
    std::string material;
    std::vector<std::pair<std::string, std::string>> files;  // in the lines' order: path, bytes
};

class LabelRewrite : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelRewrite, AppliesToTheMessagesThatHaveADeclaration)
{
    const LabelCase& row = GetParam();
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\nFinvoiceFileName = SellerPartyDetails/SellerOrganisationName\r\n" +
                     row.parameters);
    space.put("m.xml", row.material);
    auto run = space.run();
    std::string lines = processing("m.xml");
    std::vector<std::string> tree = {"Laskut/Log.txt", "Laskut/" + test_support::kHistoryForm, "Param.txt",
                                     "Saapuneet aineistot/Arkisto/m.xml"};
    for (const auto& [path, bytes] : row.files) {
        std::string shown = path;
        for (char& byte : shown) {
            byte = (byte == '/') ? '\\' : byte;
        }
        lines += writing(shown);
        tree.push_back(path);
        EXPECT_EQ(read_file(space.at(path)), bytes) << path;
    }
    lines += archiving("m.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), row.material);
    EXPECT_EQ(test_support::history_form(list_tree(space.folder.path())), with(kEmptyLayout, tree));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelRewrite,
    ::testing::Values(
        LabelCase{"a_declared_message_every_label", "", kDeclared, {{"Laskut/Julistettu.xml", kDeclaredRewritten}}},
        LabelCase{"a_message_without_a_declaration_as_it_stands", "", kBare, {{"Laskut/Ilman.xml", unchanged(kBare)}}},
        LabelCase{"between_two_declared_ones", "", kDeclared + "\r\n" + kBare + "\r\n" + kDeclared,
                  {{"Laskut/Julistettu.xml", kDeclaredRewritten},
                   {"Laskut/Ilman.xml", unchanged(kBare)},
                   {"Laskut/Julistettu_1.xml", kDeclaredRewritten}}},
        LabelCase{"a_feedback_message_without_one", "", kDeclared + kBareAck,
                  {{"Laskut/Julistettu.xml", kDeclaredRewritten}, {"Virhepalautteet/Finvoiceack.xml", unchanged(kBareAck)}}},
        // A declaration that stands alone before the root is the message's own: its copy
        // begins there, and the rewrite applies.
        LabelCase{"a_root_after_a_lone_declaration", "", kDeclaration15 + "\r\n<!-- -->\r\n" + kBare,
                  {{"Laskut/Ilman.xml", kDeclaration1 + "\r\n<!-- -->\r\n" + labelled_body("Ilman", true) + "\r\n"}}},
        LabelCase{"the_rewrite_off", "Change_ISO-8859-15_to_ISO-8859-1 = NO\r\n", kDeclared + kBare,
                  {{"Laskut/Julistettu.xml", unchanged(kDeclared)}, {"Laskut/Ilman.xml", unchanged(kBare)}}}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.label); });

}  // namespace
