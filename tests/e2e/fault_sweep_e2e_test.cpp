// The fault sweep: one realistic run repeated with the N-th call of each platform operation
// failing, for every operation and every N the run reaches, with EIO and with ENOSPC. After
// each: the exit code is that of the failed operation (or 0 where the run does not look at
// that call's result), no final ".xml" holds anything but one whole message, every material
// file is in the source folder as it was or archived as it was with all its messages
// delivered, and no file that was there before changed. Then a run without faults delivers
// every message exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::list_tree;
using test_support::read_file;

struct Material {
    std::string name;
    std::string bytes;
    std::vector<std::string> messages;  // the bytes each message file must hold
};

// Three material files of about twenty messages of all kinds, names equal within and across
// files, and one file without messages.
std::vector<Material> sweep_material()
{
    std::vector<Material> files;
    auto add = [](Material& file, const std::string& message, const std::string& between) {
        file.bytes += message + between;
        file.messages.push_back(written(message));
    };
    Material first{"aineisto1.xml", "", {}};
    for (int index = 0; index < 4; ++index) {
        add(first, invoice("Yritys Oy", "20260101", "<Row>" + std::to_string(index) + "</Row>\r\n"), "\r\n");
    }
    add(first, feedback("eka"), "\r\n");
    add(first, receiver_info("M\xe4kel\xe4 & Co", "FI12 345", "BANKFIHH"), "\r\n");
    add(first, invoice("Toinen", "20260102", std::string(5000, 'r') + "\r\n"), "");
    files.push_back(first);
    Material second{"aineisto2.txt", "", {}};
    second.bytes = "<SOAP-ENV:Envelope><eb:To>x</eb:To></SOAP-ENV:Envelope>\r\n";
    for (int index = 0; index < 6; ++index) {
        add(second, invoice("Myyja " + std::to_string(index % 2), "20260201", "<R>" + std::to_string(index) + "</R>"),
            "\r\n");
    }
    add(second, feedback("toka"), "");
    add(second, receiver_info("Ostaja", "FI99", "OKOYFIHH"), "\r\n");
    files.push_back(second);
    Material third{"aineisto3.xml", "", {}};
    for (int index = 0; index < 3; ++index) {
        add(third, invoice("Yritys Oy", "20260101", "<Row>k" + std::to_string(index) + "</Row>\r\n"), "");
    }
    add(third, feedback("kolmas"), "\r\n");
    files.push_back(third);
    files.push_back(Material{"tyhja.txt", "ei viestejä\r\n", {}});
    return files;
}

// Files there before the run: names the run must not take, and an archive copy's name.
const std::map<std::string, std::string> kBefore = {
    {"Laskut/Yritys_Oy_20260101.xml", "earlier invoice"},
    {"Laskut/Yritys_Oy_20260101_2.xml", "earlier invoice"},
    {"Virhepalautteet/Finvoiceack.xml", "earlier feedback"},
    {"Saapuneet aineistot/Arkisto/aineisto1.xml", "earlier archive"},
};

const char* const kOutputFolders[] = {"Laskut/", "Virhepalautteet/", "Vastaanottoilmoitukset/"};

void prepare(const Workspace& space, const std::vector<Material>& files)
{
    space.parameters("ShowInfo = NO\r\nFinvoiceFolder = Laskut\r\n");
    for (const auto& [path, bytes] : kBefore) {
        test_support::make_folder(space.at(path.substr(0, path.rfind('/'))));
        test_support::write_file(space.at(path), bytes);
    }
    for (const Material& file : files) {
        space.put(file.name, file.bytes);
    }
}

// The message files the runs wrote: every ".xml" in an output folder that was not there before.
std::vector<std::string> delivered_messages(const Workspace& space)
{
    std::vector<std::string> messages;
    for (const std::string& entry : list_tree(space.folder.path())) {
        bool inOutput = std::any_of(std::begin(kOutputFolders), std::end(kOutputFolders),
                                    [&](const char* folder) { return entry.rfind(folder, 0) == 0; });
        if (inOutput && entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".xml") == 0 && !kBefore.count(entry)) {
            messages.push_back(read_file(space.at(entry)));
        }
    }
    std::sort(messages.begin(), messages.end());
    return messages;
}

std::vector<std::string> archive_copies(const Workspace& space)
{
    std::vector<std::string> copies;
    for (const std::string& entry : list_tree(space.at("Saapuneet aineistot/Arkisto"))) {
        if (entry.back() != '/' && !kBefore.count("Saapuneet aineistot/Arkisto/" + entry) &&
            entry.rfind("~fvs-", 0) != 0) {
            copies.push_back(read_file(space.at("Saapuneet aineistot/Arkisto/" + entry)));
        }
    }
    return copies;
}

// Checks what one faulted run left; returns the first broken promise, or "" when none is.
std::string check_after_fault(const Workspace& space, const std::vector<Material>& files)
{
    std::multiset<std::string> remaining;
    for (const std::string& message : delivered_messages(space)) {
        remaining.insert(message);
    }
    std::vector<std::string> copies = archive_copies(space);
    for (const Material& file : files) {
        std::string sourcePath = space.source(file.name);
        if (test_support::exists(sourcePath)) {
            if (read_file(sourcePath) != file.bytes) {
                return "source changed: " + file.name;
            }
            continue;
        }
        if (std::count(copies.begin(), copies.end(), file.bytes) != 1) {
            return "source gone without one archive copy: " + file.name;
        }
        for (const std::string& message : file.messages) {
            auto found = remaining.find(message);
            if (found == remaining.end()) {
                return "source gone, a message not delivered: " + file.name;
            }
            remaining.erase(found);
        }
    }
    if (!remaining.empty()) {
        return "a message file of a material file that is still there, or a partial one";
    }
    for (const auto& [path, bytes] : kBefore) {
        if (read_file(space.at(path)) != bytes) {
            return "an earlier file changed: " + path;
        }
    }
    return "";
}

std::map<std::string, long long> call_counts(const std::string& errors)
{
    std::map<std::string, long long> counts;
    std::istringstream lines(errors);
    std::string name;
    long long count = 0;
    while (lines >> name >> count) {
        counts[name] = count;
    }
    return counts;
}

// The exit codes a failure of each operation may give: its own, and 0 where the run does
// not look at the result (the log, the test file's close and deletion, the removal of
// leftovers, a query that answers "no entry").
const std::map<std::string, std::set<int>> kExitCodes = {
    {"query", {0, 4}},         {"mkdir", {4}},          {"delete", {0, 7}},
    {"open_read", {0, 6}},     {"open_write", {0, 5}},  {"create", {6}},
    {"seek", {7}},             {"read", {0, 7}},        {"write", {0, 7}},
    {"close", {0, 7}},         {"size", {7}},           {"search", {0, 7}},
    {"identity", {0, 7}},      {"rename", {6}},         {"sync_file", {7}},
    {"sync_volume", {7}},      {"sync_folder", {7}},    {"lease", {0, 7}},
    {"lock", {0}},
};

TEST(FaultSweep, EveryFailureOfEveryCallLeavesEachMaterialFileWholeOnceOrNotAtAll)
{
    const std::vector<Material> files = sweep_material();
    std::vector<std::string> allMessages;
    for (const Material& file : files) {
        allMessages.insert(allMessages.end(), file.messages.begin(), file.messages.end());
    }
    std::sort(allMessages.begin(), allMessages.end());

    Workspace counted;
    prepare(counted, files);
    auto clean = test_support::run_tool(FVS_TOOL_FAULTS, {}, counted.folder.path(), {"FVS_FAULT_COUNTS=1"});
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    ASSERT_EQ(delivered_messages(counted), allMessages);
    std::map<std::string, long long> counts = call_counts(clean.errors);
    ASSERT_EQ(counts.size(), kExitCodes.size()) << clean.errors;

    int faultedRuns = 0;
    for (const auto& [op, count] : counts) {
        for (long long nth = 1; nth <= count; ++nth) {
            // Under Wine every start costs more: there the sweep fails each call with EIO alone.
            std::vector<int> errorNumbers = test_support::tool_is_windows() ? std::vector<int>{5}
                                                                            : std::vector<int>{5, 28};  // EIO, ENOSPC
            for (int errorNumber : errorNumbers) {
                std::string rule = op + "#" + std::to_string(nth) + "=" + std::to_string(errorNumber);
                Workspace space;
                prepare(space, files);
                auto run = space.run_with_faults(rule);
                ++faultedRuns;
                EXPECT_TRUE(kExitCodes.at(op).count(run.exitCode)) << rule << " exit " << run.exitCode << "\n"
                                                                    << run.output;
                std::string broken = check_after_fault(space, files);
                EXPECT_EQ(broken, "") << rule << "\n" << run.output;
                auto after = space.run();
                EXPECT_EQ(after.exitCode, 0) << rule << "\n" << after.output;
                EXPECT_TRUE(delivered_messages(space) == allMessages)
                    << rule << ": " << delivered_messages(space).size() << " message files for " << allMessages.size()
                    << " messages";
                for (const std::string& entry : list_tree(space.folder.path())) {
                    EXPECT_EQ(entry.find("~fvs-"), std::string::npos) << rule << ": " << entry;
                }
                if (::testing::Test::HasFailure()) {
                    return;  // one broken rule tells enough
                }
            }
        }
    }
    // The sweep must reach the operations of a delivery, or it proves little.
    for (const char* op : {"create", "write", "rename", "sync_volume", "sync_folder", "sync_file", "delete"}) {
        EXPECT_GT(counts[op], 0) << op;
    }
    EXPECT_GT(faultedRuns, 200);
}

}  // namespace
