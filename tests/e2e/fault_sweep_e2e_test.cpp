// The fault sweep: one realistic run repeated with the N-th call of each platform operation
// failing, for every operation and every N the run reaches, with EIO and with ENOSPC. After
// each: the exit code is that of the failed operation (or 0 where the run does not look at
// that call's result), no final ".xml" holds anything but one whole message, every material
// file is in the source folder as it was or archived as it was with all its messages
// delivered, and no file that was there before changed. Then a run without faults delivers
// every message exactly once. Each operation, or each part of one of many calls, is a test
// case of its own, so that ctest runs them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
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

// Each operation the failing layer counts: the exit codes a failure of it may give (its
// own, and 0 where the run does not look at the result: the log, the test file's close and
// deletion, the removal of leftovers, a query that answers "no entry"), and the parts its
// sweep is cut into, each a test case of its own, so that the operations of many calls
// (over 250 seeks, about 70 writes) take no longer than the others.
struct Operation {
    std::string name;
    std::set<int> exitCodes;
    int parts;
};

const std::vector<Operation> kOperations = {
    {"query", {0, 4, 6}, 1},      {"mkdir", {4, 6}, 1},      {"delete", {0, 7}, 1},     {"open_read", {0, 6, 7}, 1},
    {"open_write", {0, 5}, 1}, {"create", {6}, 1},        {"seek", {7}, 1},          {"read", {0, 7}, 1},
    {"write", {0, 7}, 2},      {"close", {0, 7}, 1},      {"size", {7}, 1},          {"search", {0, 7}, 1},
    {"identity", {0, 7}, 1},   {"rename", {0, 6, 7}, 1},  {"sync_file", {0, 7}, 1},     {"sync_volume", {7}, 1},
    {"sync_folder", {7}, 1},   {"lease", {0, 7}, 1},      {"lock", {0}, 1},
};

// The sweep's material and the messages it holds, and how often each operation is called
// in a run over it without faults: counted once for each test process.
struct Sweep {
    std::vector<Material> files = sweep_material();
    std::vector<std::string> allMessages;
    std::map<std::string, long long> counts;
    std::string failure;  // why the count could not be made; empty when it was
};

const Sweep& counted_sweep()
{
    static const Sweep sweep = [] {
        Sweep made;
        for (const Material& file : made.files) {
            made.allMessages.insert(made.allMessages.end(), file.messages.begin(), file.messages.end());
        }
        std::sort(made.allMessages.begin(), made.allMessages.end());
        Workspace counted;
        prepare(counted, made.files);
        auto clean = test_support::run_tool(FVS_TOOL_FAULTS, {}, counted.folder.path(), {"FVS_FAULT_COUNTS=1", "FVS_CLOCK_FROZEN=1"});
        if (clean.exitCode != 0) {
            made.failure = "the run without faults exits with " + std::to_string(clean.exitCode) + "\n" + clean.output;
        } else if (delivered_messages(counted) != made.allMessages) {
            made.failure = "the run without faults does not deliver every message once";
        }
        made.counts = call_counts(clean.errors);
        return made;
    }();
    return sweep;
}

// The error numbers each call is failed with: EIO and ENOSPC; under Wine, where every start
// costs more, EIO alone.
std::vector<int> sweep_error_numbers()
{
    return test_support::tool_is_windows() ? std::vector<int>{5} : std::vector<int>{5, 28};
}

// One part of an operation's sweep: of its calls the part-th, and every parts-th after it.
struct SweepPart {
    const Operation* operation;
    int part;  // from 1
};

void PrintTo(const SweepPart& sweepPart, std::ostream* out)
{
    *out << sweepPart.operation->name << " part " << sweepPart.part << " of " << sweepPart.operation->parts;
}

std::vector<SweepPart> sweep_parts()
{
    std::vector<SweepPart> parts;
    for (const Operation& operation : kOperations) {
        for (int part = 1; part <= operation.parts; ++part) {
            parts.push_back({&operation, part});
        }
    }
    return parts;
}

std::string part_name(const ::testing::TestParamInfo<SweepPart>& info)
{
    const Operation& operation = *info.param.operation;
    if (operation.parts == 1) {
        return operation.name;
    }
    return operation.name + "_" + std::to_string(info.param.part) + "_of_" + std::to_string(operation.parts);
}

class FaultSweep : public ::testing::TestWithParam<SweepPart> {};

TEST_P(FaultSweep, EveryFailureOfTheOperationLeavesEachMaterialFileWholeOnceOrNotAtAll)
{
    const Operation& operation = *GetParam().operation;
    const int part = GetParam().part;
    const std::string& op = operation.name;
    const Sweep& sweep = counted_sweep();
    ASSERT_EQ(sweep.failure, "");
    ASSERT_TRUE(sweep.counts.count(op)) << op << " is not counted";
    const long long count = sweep.counts.at(op);
    if (count < part) {
        GTEST_SKIP() << "the run makes " << count << " calls of " << op;
    }
    for (long long nth = part; nth <= count; nth += operation.parts) {
        for (int errorNumber : sweep_error_numbers()) {
            std::string rule = op + "#" + std::to_string(nth) + "=" + std::to_string(errorNumber);
            Workspace space;
            prepare(space, sweep.files);
            auto run = space.run_with_faults(rule);
            EXPECT_TRUE(operation.exitCodes.count(run.exitCode)) << rule << " exit " << run.exitCode << "\n"
                                                                 << run.output;
            std::string broken = check_after_fault(space, sweep.files);
            EXPECT_EQ(broken, "") << rule << "\n" << run.output;
            auto after = space.run();
            EXPECT_EQ(after.exitCode, 0) << rule << "\n" << after.output;
            EXPECT_TRUE(delivered_messages(space) == sweep.allMessages)
                << rule << ": " << delivered_messages(space).size() << " message files for "
                << sweep.allMessages.size() << " messages";
            for (const std::string& entry : list_tree(space.folder.path())) {
                EXPECT_EQ(entry.find("~fvs-"), std::string::npos) << rule << ": " << entry;
            }
            if (::testing::Test::HasFailure()) {
                return;  // one broken rule tells enough
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultSweep, ::testing::ValuesIn(sweep_parts()), part_name);

// The sweep must reach every operation the failing layer counts and the operations of a
// delivery, and fail enough calls, or it proves little.
TEST(FaultSweepReach, CoversEveryOperationAndTheDelivery)
{
    const Sweep& sweep = counted_sweep();
    ASSERT_EQ(sweep.failure, "");
    std::set<std::string> counted;
    long long calls = 0;
    for (const auto& [op, count] : sweep.counts) {
        counted.insert(op);
        calls += count;
    }
    std::set<std::string> swept;
    for (const Operation& operation : kOperations) {
        swept.insert(operation.name);
    }
    EXPECT_EQ(counted, swept);
    for (const char* op : {"create", "write", "rename", "sync_volume", "sync_folder", "sync_file", "delete"}) {
        EXPECT_GT(sweep.counts.count(op) ? sweep.counts.at(op) : 0, 0) << op;
    }
    EXPECT_GT(calls * static_cast<long long>(sweep_error_numbers().size()), 200) << "faulted runs";
}

}  // namespace
