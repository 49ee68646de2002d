// The copy route's recovery: a run killed while a material file goes into an archive folder
// on another file system (copied, the copy given its archive name, the material file
// renamed aside and deleted) leaves a committed journal, and the next run finishes it:
// every message once, the archive copy byte for byte under its name, the material file
// gone and nothing of the tool's own left. The archive folder is on another file system
// in two ways: as the system tells it at the run's start (a folder on /dev/shm, copied
// before the commit), and by the rename into it refused with EXDEV at the commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::list_tree;
using test_support::read_file;
using test_support::run_tool;
using test_support::ToolRun;

// A fresh folder on the memory file system, removed with what it holds.
class OtherVolume {
public:
    OtherVolume()
    {
        char pattern[] = "/dev/shm/fvs-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            path_ = pattern;
        }
    }
    ~OtherVolume()
    {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    OtherVolume(const OtherVolume&) = delete;
    OtherVolume& operator=(const OtherVolume&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool same_volume(const std::string& one, const std::string& other)
{
    struct stat first {};
    struct stat second {};
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

enum class Route { PlannedCopy, RenameRefused };

struct KillCase {
    const char* label;
    Route route;
    std::string rules;  // the call before which the run is killed, and how the route is forced
    bool copyNamed;     // the killed run gave the archive copy its name
};

class CopyRouteRecovery : public ::testing::TestWithParam<KillCase> {};

TEST_P(CopyRouteRecovery, TheNextRunFinishesTheArchiveStepAndLeavesNothingOfItsOwn)
{
    const KillCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    OtherVolume volume;
    std::string archiveFolder = space.at("Saapuneet aineistot/Arkisto");
    std::string archiveText = "Saapuneet aineistot\\Arkisto";
    if (row.route == Route::PlannedCopy) {
        if (volume.path().empty() || same_volume(volume.path(), space.folder.path())) {
            GTEST_SKIP() << "no folder on another file system than the temporary folder's: /dev/shm is missing or shares it";
        }
        archiveFolder = volume.path() + "/Arkisto";
        archiveText = volume.path() + "/Arkisto";
        space.parameters("SourceArchiveFolder = " + archiveText + "\r\n");
    }
    std::vector<std::string> bills = {invoice("A", "1"), invoice("B", "2"), invoice("C", "3"), invoice("D", "4")};
    std::string m = bills[0] + bills[1] + bills[2];
    std::string n = bills[3];
    space.put("m.xml", m);
    space.put("n.xml", n);
    auto archived = [&](const std::string& name) { return line("Arkistoidaan " + archiveText + "\\" + name); };
    // The lines of m.xml are written while it is split, those of n.xml (the batch's later
    // file) just before its renames, which the kill in m.xml's archive step never reaches.
    std::string linesOfM = processing("m.xml") + writing("Laskut\\A_1.xml") + writing("Laskut\\B_2.xml") +
                           writing("Laskut\\C_3.xml") + archived("m.xml");
    std::string linesOfN = processing("n.xml") + writing("Laskut\\D_4.xml") + archived("n.xml") + kBlankLine;

    ToolRun killed = space.run_with_hook(row.rules, "kill -9 $PPID");
    EXPECT_EQ(killed.exitCode, 128 + 9);
    EXPECT_EQ(killed.output, linesOfM);
    EXPECT_TRUE(test_support::exists(space.source("m.xml"))) << "killed before the material file left its folder";
    EXPECT_EQ(test_support::exists(archiveFolder + "/m.xml"), row.copyNamed);

    ToolRun next = space.run();
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.output, linesOfN + closing_lines());
    std::vector<std::string> tree = {"Laskut/A_1.xml", "Laskut/B_2.xml", "Laskut/C_3.xml", "Laskut/D_4.xml"};
    if (row.route == Route::PlannedCopy) {
        tree.push_back("Param.txt");
        EXPECT_EQ(list_tree(archiveFolder), (std::vector<std::string>{"m.xml", "n.xml"})) << "no journal, no staging";
    } else {
        tree.push_back("Saapuneet aineistot/Arkisto/m.xml");
        tree.push_back("Saapuneet aineistot/Arkisto/n.xml");
    }
    std::vector<std::string> layout = kEmptyLayout;
    if (row.route == Route::PlannedCopy) {
        layout.erase(std::find(layout.begin(), layout.end(), "Saapuneet aineistot/Arkisto/"));
    }
    EXPECT_EQ(list_tree(space.folder.path()), with(layout, tree)) << "every message once, the sources gone";
    const char* names[] = {"A_1", "B_2", "C_3", "D_4"};
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(read_file(space.at(std::string("Laskut/") + names[index] + ".xml")), written(bills[index])) << names[index];
    }
    EXPECT_EQ(read_file(archiveFolder + "/m.xml"), m);
    EXPECT_EQ(read_file(archiveFolder + "/n.xml"), n);

    ToolRun again = space.run();
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.output, closing_lines()) << "nothing is left to finish";
}

// Where each run is killed: the archive copy still in the archive folder's staging folder,
// its archive name not given yet; and the copy named, the material file still under its
// own name in the source folder. The planned copy is written before the commit, so the
// first rename of m.xml's own name is the one aside; refused with EXDEV, that rename comes
// second.
INSTANTIATE_TEST_SUITE_P(
    Table, CopyRouteRecovery,
    ::testing::Values(
        KillCase{"planned_copy_still_staged", Route::PlannedCopy, "rename@Arkisto/~fvs=hook", false},
        KillCase{"planned_copy_named_source_still_there", Route::PlannedCopy, "rename@aineistot/m.xml=hook", true},
        KillCase{"refused_rename_copy_still_staged", Route::RenameRefused,
                 "rename@aineistot/m.xml=18,rename@Arkisto/~fvs=hook", false},
        KillCase{"refused_rename_copy_named_source_still_there", Route::RenameRefused,
                 "rename@aineistot/m.xml=18,rename@aineistot/m.xml#2=hook", true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.label); });

}  // namespace
