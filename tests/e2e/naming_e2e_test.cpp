// Names that cannot be had: a name the file system refuses is a file that cannot be
// created, and no name is given in a source folder that is also an output folder.
#include <gtest/gtest.h>

#include <string>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::exists;
using test_support::read_file;

// FinvoiceFolder "L" leaves 251 characters for the name part: the plain name is 255 bytes,
// the largest one name may hold, so "_1.xml" is too long for the file system.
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
                           writing("L\\" + name + "_1.xml") + line("   File name too long") +
                           line("   Tiedoston avaus ep\xe4onnistui");
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, expected + closing_lines());
    EXPECT_EQ(read_file(space.at("L/Log.txt")), log_form(expected));
    EXPECT_EQ(read_file(space.at("L/" + name + ".xml")), written(first));
    EXPECT_TRUE(exists(space.source("a.txt")));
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

}  // namespace
