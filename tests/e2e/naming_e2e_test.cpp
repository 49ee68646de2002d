// Names that cannot be had: a name the file system refuses is a file that cannot be
// created, and no name is given in a source folder that is also an output folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::exists;
using test_support::read_file;

// A long value with a short output folder: the name part is cut so that each name, with the
// suffix its number gives it, fits the 255 bytes a file system takes for a name. Three
// messages of one long value are all delivered.
TEST(Naming, ANameIsCutToFitTheFileSystemWithItsSuffix)
{
    Workspace space;
    space.parameters("FinvoiceFolder = L\r\nFinvoiceArchiveFolder = L\\Arkisto\r\n");
    std::string seller(251, 'S');
    std::vector<std::string> bills;
    for (const char* date : {"1", "2", "3"}) {
        bills.push_back(invoice(seller, date));
    }
    space.put("a.txt", bills[0] + bills[1] + bills[2]);
    auto run = space.run();
    // "L\\" and the value fill the 253 characters of folder and name part; the plain name
    // then has 255 bytes, and a numbered one keeps the first 249 bytes of the value.
    std::vector<std::string> names = {std::string(251, 'S') + ".xml", std::string(249, 'S') + "_1.xml",
                                      std::string(249, 'S') + "_2.xml"};
    std::string expected = processing("a.txt");
    for (const std::string& name : names) {
        EXPECT_EQ(name.size(), 255u);
        expected += writing("L\\" + name);
    }
    expected += archiving("a.txt") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, expected + closing_lines());
    for (std::size_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(read_file(space.at("L/" + names[index])), written(bills[index]));
    }
    EXPECT_EQ(read_file(space.at("L/Log.txt")), log_form(expected));
}

// The source folder is also the feedback folder under another spelling: the run would free
// names it names into, and split its own output again. The folders are refused once they
// exist, before the source folder is searched.
TEST(Naming, SourceFolderThatIsAlsoAnOutputFolderIsRefusedBeforeAnyNameIsGiven)
{
    Workspace space;
    space.parameters("SourceFolder = In\r\nSourceArchiveFolder = In\\Arkisto\r\nFinvoiceackFolder = .\\In\r\n"
                     "FinvoiceackArchiveFolder = In\\Arkisto2\r\n");
    test_support::make_folder(space.at("In"));
    std::string delivered = feedback("first");
    std::string later = feedback("second");
    test_support::write_file(space.at("In/Finvoiceack.xml"), delivered);
    test_support::write_file(space.at("In/z.txt"), later);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, line("Samaa kansiota ei saa k\xe4ytt\xe4\xe4 kahdessa parametrissa: SourceFolder") +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("In/Finvoiceack.xml")), delivered);
    EXPECT_EQ(read_file(space.at("In/z.txt")), later);
    EXPECT_FALSE(exists(space.at("In/Finvoiceack_1.xml")));
}

// Windows file names ignore letter case: there a name that differs from a taken one only in
// case is taken too and gets a number; Linux keeps both plain.
TEST(Naming, NamesDifferingOnlyInCaseAsEachSystemTellsThem)
{
    Workspace space;
    std::string lower = invoice("Oy", "1");
    std::string upper = invoice("OY", "1");
    space.put("m.xml", lower + upper);
    auto run = space.run();
    std::string second = test_support::tool_is_windows() ? "OY_1_1.xml" : "OY_1.xml";
    EXPECT_EQ(run.exitCode, 0);
    // On Windows the second name is found taken by the first when its file is made, before
    // its line: the line names the file that holds it.
    std::string lines = writing("Laskut\\Oy_1.xml") + writing("Laskut\\" + second) + archiving("m.xml");
    EXPECT_EQ(run.output, processing("m.xml") + lines + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Oy_1.xml")), written(lower));
    EXPECT_EQ(read_file(space.at("Laskut/" + second)), written(upper));
}

// A folder below a plain file: the path goes through something that is not a folder, on
// either system (the folders are reached level by level).
TEST(Naming, FolderBelowAPlainFileIsNotADirectory)
{
    Workspace space;
    test_support::write_file(space.at("Tiedosto"), "plain");
    space.parameters("FinvoiceFolder = Tiedosto\\Laskut\r\n");
    auto run = space.run();
    std::string error = "Not a directory";
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, line(error) + line("   Kansion luonti ep\xe4onnistui") + line("   Tiedosto\\Laskut") +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("Tiedosto")), "plain");
}

}  // namespace
