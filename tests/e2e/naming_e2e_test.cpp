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

// FinvoiceFolder "L" leaves 251 characters for the name part: the plain name is 255 bytes,
// the largest one name may hold, so "_1.xml" is too long for the file system. The files are
// written under short temporary names; the second cannot be given its final name, and
// nothing of the material file stays.
TEST(Naming, ANameTooLongForTheFileSystemIsAFileThatCannotBeOpened)
{
    Workspace space;
    space.parameters("FinvoiceFolder = L\r\nFinvoiceArchiveFolder = L\\Arkisto\r\n");
    std::string seller(300, 'S');
    std::string first = invoice(seller, "1");
    std::string second = invoice(seller, "2");
    space.put("a.txt", first + second);
    auto run = space.run();
    std::string name(251, 'S');
    std::string expected = processing("a.txt") + writing("L\\" + name + ".xml") +
                           writing("L\\" + name + "_1.xml") + archiving("a.txt") +
                           line(test_support::tool_is_windows() ? "   No such file or directory" : "   File name too long") +
                           line("   Tiedoston avaus ep\xe4onnistui") + line("   L\\" + name + "_1.xml") +
                           line("   Aineistosta jo kirjoitetut tiedostot poistettiin.");
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, expected + closing_lines());
    EXPECT_EQ(read_file(space.at("L/Log.txt")), log_form(expected));
    EXPECT_EQ(test_support::history_form(test_support::list_tree(space.at("L"))),
              (std::vector<std::string>{"Arkisto/", test_support::kHistoryForm, "Log.txt"}));
    EXPECT_EQ(read_file(space.source("a.txt")), first + second);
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
    // On Windows both names are planned apart by their bytes; the final name of the second
    // is found taken when it is given, so a second line names the file that holds it.
    std::string lines = test_support::tool_is_windows()
                            ? writing("Laskut\\Oy_1.xml") + writing("Laskut\\OY_1.xml") + archiving("m.xml") +
                                  writing("Laskut\\OY_1_1.xml")
                            : writing("Laskut\\Oy_1.xml") + writing("Laskut\\OY_1.xml") + archiving("m.xml");
    EXPECT_EQ(run.output, processing("m.xml") + lines + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Oy_1.xml")), written(lower));
    EXPECT_EQ(read_file(space.at("Laskut/" + second)), written(upper));
}

// A folder below a plain file: Linux says the path goes through something that is not a
// folder, Windows that there is no such path.
TEST(Naming, FolderBelowAPlainFileAsEachSystemTellsIt)
{
    Workspace space;
    test_support::write_file(space.at("Tiedosto"), "plain");
    space.parameters("FinvoiceFolder = Tiedosto\\Laskut\r\n");
    auto run = space.run();
    std::string error = test_support::tool_is_windows() ? "No such file or directory" : "Not a directory";
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, line(error) + line("   Kansion luonti ep\xe4onnistui") + line("   Tiedosto\\Laskut") +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("Tiedosto")), "plain");
}

}  // namespace
