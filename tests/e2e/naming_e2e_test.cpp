// Names that cannot be had and names the run frees itself: a name the file system refuses
// is a file that cannot be created, and a name the run empties is given again.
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
                           writing("L\\" + name + "_1.xml") + archiving("a.txt") + line("   File name too long") +
                           line("   Tiedoston avaus ep\xe4onnistui") + line("   L\\" + name + "_1.xml") +
                           line("   Aineistosta jo kirjoitetut tiedostot poistettiin.");
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, expected + closing_lines());
    EXPECT_EQ(read_file(space.at("L/Log.txt")), log_form(expected));
    EXPECT_EQ(test_support::list_tree(space.at("L")), (std::vector<std::string>{"Arkisto/", "Log.txt"}));
    EXPECT_EQ(read_file(space.source("a.txt")), first + second);
}

// The source folder is also the feedback folder under another spelling. Its Finvoiceack.xml
// is split into Finvoiceack_1.xml and deleted; the next feedback message gets the freed name.
TEST(Naming, ANameTheRunEmptiedIsGivenAgain)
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
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, line("K\xe4sitell\xe4\xe4n In\\Finvoiceack.xml") + writing(".\\In\\Finvoiceack_1.xml") +
                              line("Arkistoidaan In\\Arkisto\\Finvoiceack.xml") + kBlankLine +
                              line("K\xe4sitell\xe4\xe4n In\\z.txt") + writing(".\\In\\Finvoiceack.xml") +
                              line("Arkistoidaan In\\Arkisto\\z.txt") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("In/Finvoiceack_1.xml")), written(delivered));
    EXPECT_EQ(read_file(space.at("In/Finvoiceack.xml")), written(later));
    EXPECT_FALSE(exists(space.at("In/Finvoiceack_2.xml")));
}

}  // namespace
