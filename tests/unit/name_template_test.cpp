// The name templates: which templates the syntax check and the cut accept, the paths the
// cut leaves in place, and the offsets of the two defaults.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "run/name_template.h"
#include "run/run_driver.h"

namespace {

// Runs template texts through the syntax check and then the cut, which turns one text into several
// zero-ended paths inside the same array and notes where each begins. The rows come from three
// makers, one for each way a template can end: accepted, refused by the check, or refused by the
// cut. One parameterized test serves all three tables and stops at the step that refuses. The last
// test puts the two default templates through the same two calls and compares the bytes they
// leave. The order matters: the cut is called only on text the check has accepted.
struct TemplateCase {
    const char* label;
    std::string text;
    ResultCode validated;
    ResultCode split;                // only when the check accepts
    std::vector<std::string> paths;  // after an accepted cut
};

// gtest prints a row by its label.
void PrintTo(const TemplateCase& row, std::ostream* out) { *out << row.label; }

TemplateCase accepted(const char* label, std::string text, std::vector<std::string> paths)
{
    return {label, std::move(text), ResultCode::Ok, ResultCode::Ok, std::move(paths)};
}

// The Ok for the cut is never compared, because the test returns once the check has refused.
TemplateCase refused_by_check(const char* label, std::string text)
{
    return {label, std::move(text), ResultCode::ParameterError, ResultCode::Ok, {}};
}

// The paths stay empty and are never compared, as the test returns when the cut refuses.
TemplateCase refused_by_cut(const char* label, std::string text)
{
    return {label, std::move(text), ResultCode::Ok, ResultCode::ParameterError, {}};
}

// With a count of 3 and the prefix P this gives P0+P1+P2. path_list numbers its paths in the same
// way, so the two can be used as the input and the expected result of one row.
std::string paths_joined(int count, const char* prefix)
{
    std::string text;
    for (int index = 0; index < count; ++index) {
        text += (index == 0 ? "" : "+") + std::string(prefix) + std::to_string(index);
    }
    return text;
}

std::vector<std::string> path_list(int count, const char* prefix)
{
    std::vector<std::string> paths;
    for (int index = 0; index < count; ++index) {
        paths.push_back(std::string(prefix) + std::to_string(index));
    }
    return paths;
}

// 49 + 1 + 50 = 100 characters, the separator counted, which is the longest path the cut accepts.
const std::string kPath100 = std::string(49, 'a') + "/" + std::string(50, 'b');
// One letter more in the first name, 50 + 1 + 50 = 101, and the cut refuses it. The second name is
// the same in both, so its length cannot be the cause.
const std::string kPath101 = std::string(50, 'a') + "/" + std::string(50, 'b');

class Template : public ::testing::TestWithParam<TemplateCase> {};

// As the run checks a template: the syntax first, and the cut only after it accepted.
TEST_P(Template, IsCheckedThenCutIntoItsPaths)
{
    const TemplateCase& row = GetParam();
    // Must come before the memcpy, which does not look at the size of the array it fills.
    ASSERT_LE(row.text.size(), static_cast<std::size_t>(kTemplateTextMax));
    NameTemplate nameTemplate{};
    // The added 1 takes the ending zero along; for the empty row that zero is all there is to
    // copy.
    std::memcpy(nameTemplate.templateText.data(), row.text.c_str(), row.text.size() + 1);
    // A count no check would leave behind, so the 0 expected below proves that the check sets it,
    // on a refused template as well as on an accepted one.
    nameTemplate.pathCount = 99;

    EXPECT_EQ(validate_name_template(nameTemplate.pathCount, nameTemplate.templateText.data()), row.validated);
    EXPECT_EQ(nameTemplate.pathCount, 0);
    EXPECT_EQ(std::string(nameTemplate.templateText.data()), row.text) << "the check changes nothing";
    if (row.validated != ResultCode::Ok) {
        return;
    }
    // Works in the text itself: a zero ends each path where it stands, so from here on
    // templateText no longer reads as one string.
    ResultCode split = split_name_template(nameTemplate.pathCount, nameTemplate.templateText.data(),
                                           nameTemplate.pathOffsets.data());
    EXPECT_EQ(split, row.split);
    if (split != ResultCode::Ok) {
        return;
    }
    std::vector<std::string> paths;
    for (std::int32_t index = 0; index < nameTemplate.pathCount; ++index) {
        // Builds each path from its offset up to the next zero. A missing zero would show as a
        // path with the rest of the template still on it.
        paths.emplace_back(nameTemplate.templateText.data() +
                           nameTemplate.pathOffsets[static_cast<std::size_t>(index)]);
    }
    EXPECT_EQ(paths, row.paths);
}

// The plus may stand alone or among blanks and tabs, and none of these may end up in a path. Both
// separators are kept as written. The limits are tried from inside: 100 characters for one path,
// not for the whole text, as "A + " with such a path is accepted too, and eleven paths.
INSTANTIATE_TEST_SUITE_P(
    Accepted, Template,
    ::testing::Values(
        accepted("single_path", "SellerPartyDetails/SellerOrganisationName",
                 {"SellerPartyDetails/SellerOrganisationName"}),
        accepted("single_name", "A", {"A"}),
        accepted("plus_alone", "A+B", {"A", "B"}),
        accepted("blanks_and_tabs_around_plus", "A \t  +\t \tB/C", {"A", "B/C"}),
        accepted("backslash_separator", "A\\B + C/D\\E", {"A\\B", "C/D\\E"}),
        accepted("letter_outside_ascii", "Yrityksen_n\xe4imi", {"Yrityksen_n\xe4imi"}),
        accepted("path_of_100", kPath100, {kPath100}),
        accepted("second_path_of_100", "A + " + kPath100, {"A", kPath100}),
        accepted("eleven_paths", paths_joined(11, "P"), path_list(11, "P"))),
    [](const auto& info) { return std::string(info.param.label); });

// A name has to stand on both sides of each separator and each plus. Blanks and tabs are allowed
// only around a plus that has a path after it, so one between two names, at the start or at the
// end is refused.
INSTANTIATE_TEST_SUITE_P(
    RefusedByTheCheck, Template,
    ::testing::Values(
        refused_by_check("empty", ""),
        refused_by_check("starts_with_slash", "/A"),
        refused_by_check("starts_with_backslash", "\\A"),
        refused_by_check("starts_with_plus", "+A"),
        refused_by_check("starts_with_blank", " A"),
        refused_by_check("starts_with_tab", "\tA"),
        refused_by_check("slash_at_end", "A/"),
        refused_by_check("two_slashes", "A//B"),
        refused_by_check("slash_then_backslash", "A/\\B"),
        refused_by_check("slash_then_plus", "A/+B"),
        refused_by_check("slash_then_blank", "A/ B"),
        refused_by_check("blank_between_names", "A B"),
        refused_by_check("tab_between_names", "A\tB"),
        refused_by_check("plus_at_end", "A+"),
        refused_by_check("plus_then_blanks_at_end", "A + "),
        refused_by_check("two_pluses", "A++B"),
        refused_by_check("two_pluses_with_blanks", "A + + B"),
        refused_by_check("plus_then_slash", "A+/B"),
        refused_by_check("plus_blank_backslash", "A + \\B"),
        refused_by_check("blank_at_end", "A "),
        refused_by_check("tab_at_end", "A/B\t")),
    [](const auto& info) { return std::string(info.param.label); });

// These pass the syntax check and break a limit instead. In twelfth_path_short the last path is
// the single letter x, so it is the number of paths that is refused and not a length.
INSTANTIATE_TEST_SUITE_P(
    RefusedByTheCut, Template,
    ::testing::Values(
        refused_by_cut("path_of_101", kPath101),
        refused_by_cut("second_path_of_101", "A + " + kPath101),
        refused_by_cut("twelve_paths", paths_joined(12, "P")),
        refused_by_cut("twelfth_path_short", paths_joined(11, "P") + "+x")),
    [](const auto& info) { return std::string(info.param.label); });

// The defaults as the run fills them in, cut as the run cuts them.
TEST(DefaultTemplates, CutAtTheBlankAfterEachPathButTheLast)
{
    reset_run_settings();
    apply_defaults();

    // A reference, so the calls below check and cut the settings themselves and not a copy.
    NameTemplate& invoice = runSettings.finvoiceFileName;
    // Measured before the cut; afterwards strlen would stop at the first zero, after 41
    // characters.
    ASSERT_EQ(std::strlen(invoice.templateText.data()), 70U);
    ASSERT_EQ(validate_name_template(invoice.pathCount, invoice.templateText.data()), ResultCode::Ok);
    ASSERT_EQ(split_name_template(invoice.pathCount, invoice.templateText.data(), invoice.pathOffsets.data()),
              ResultCode::Ok);
    EXPECT_EQ(invoice.pathCount, 2);
    EXPECT_EQ(invoice.pathOffsets[0], 0);
    // The first path takes offsets 0 to 40, the zero replaces the blank at 41, and the plus and
    // its blank stay at 42 and 43, so the second path begins at 44.
    EXPECT_EQ(invoice.pathOffsets[1], 44);
    // The length is given on both sides because the text now holds zeros, and a string made
    // without it would end at the first. 71 is the 70 characters and the ending zero.
    EXPECT_EQ(std::string(invoice.templateText.data(), 71),
              std::string("SellerPartyDetails/SellerOrganisationName\0+ InvoiceDetails/InvoiceDate\0", 71));

    NameTemplate& notice = runSettings.finvoiceReceiverInfoFileName;
    ASSERT_EQ(std::strlen(notice.templateText.data()), 152U);
    ASSERT_EQ(validate_name_template(notice.pathCount, notice.templateText.data()), ResultCode::Ok);
    ASSERT_EQ(split_name_template(notice.pathCount, notice.templateText.data(), notice.pathOffsets.data()),
              ResultCode::Ok);
    EXPECT_EQ(notice.pathCount, 3);
    EXPECT_EQ(notice.pathOffsets[0], 0);
    EXPECT_EQ(notice.pathOffsets[1], 42);
    // The same count twice over: 39 characters and three more give 42, then 42 + 47 + 3 = 92. The
    // last path runs to the end at 152 and needs no zero put in.
    EXPECT_EQ(notice.pathOffsets[2], 92);
    EXPECT_EQ(std::string(notice.templateText.data(), 153),
              std::string("BuyerPartyDetails/BuyerOrganisationName\0+ "
                          "InvoiceRecipientDetails/InvoiceRecipientAddress\0+ "
                          "InvoiceRecipientDetails/InvoiceRecipientIntermediatorAddress\0",
                          153));
}

}  // namespace
