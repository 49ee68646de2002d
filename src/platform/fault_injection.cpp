// The rules of the test build's failure injection and the counting of calls against them.
#include "platform/fault_injection.h"

#include <cerrno>
#include <cstdlib>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cstring>

namespace {

// Turns a comma-separated rule text into a small fixed table and checks the program's system calls
// against it. fault_configure empties the table and fills it through parse_rule, one rule for each
// piece between commas. From then on fault_fails and fault_size_bias walk the whole table at each
// call, and a rule that matches advances its own counter, which decides when it takes effect. The
// table and the counters are file-wide, so a rule's count runs on across callers until the rules
// are configured anew.
constexpr int kMaxRules = 16;
constexpr int kMaxText = 128;

struct FaultRule {
    FaultOp op;
    bool grow;
    // Empty when the rule has no @text; path_matches then accepts every call, even one with a null
    // path.
    char text[kMaxText];
    long long nth;
    bool andLater;
    bool hook;        // runs the FVS_HOOK command instead of failing
    long long value;  // the error number, or the size bias of a grow rule
    long long seen;
};

FaultRule rules[kMaxRules];
int ruleCount = 0;
// fault_reset leaves these as they are, so new rules do not restart the totals.
long long callCounts[static_cast<int>(FaultOp::Count)] = {};

// Indexed by the enum's value: both expand the same operation table, so their order agrees.
const char* const faultOpNames[] = {
#define FVS_FAULT_NAME(name, text) text,
    FVS_FAULT_OPERATIONS(FVS_FAULT_NAME)
#undef FVS_FAULT_NAME
};
static_assert(sizeof(faultOpNames) / sizeof(faultOpNames[0]) == static_cast<std::size_t>(FaultOp::Count),
              "a name for every operation");

// Reads the piece from begin up to, not including, end, which is a comma or the NUL.
// "read@Log#2+=13" gives op Read, text "Log", nth 2, andLater true and value 13.
bool parse_rule(const char* begin, const char* end, FaultRule& rule)
{
    rule = FaultRule{};
    rule.nth = 1;
    rule.value = EIO;
    const char* cursor = begin;
    const char* nameEnd = cursor;
    while (nameEnd < end && *nameEnd != '@' && *nameEnd != '#' && *nameEnd != '=') {
        ++nameEnd;
    }
    std::size_t nameLength = static_cast<std::size_t>(nameEnd - cursor);
    bool known = false;
    if (nameLength == 4 && std::strncmp(cursor, "grow", 4) == 0) {
        rule.grow = true;
        known = true;
    }
    for (int op = 0; !known && op < static_cast<int>(FaultOp::Count); ++op) {
        // The lengths must agree first, or "sync" would match "sync_file"; the piece has no NUL of
        // its own.
        if (std::strlen(faultOpNames[op]) == nameLength &&
            std::strncmp(cursor, faultOpNames[op], nameLength) == 0) {
            rule.op = static_cast<FaultOp>(op);
            known = true;
        }
    }
    if (!known) {
        return false;
    }
    cursor = nameEnd;
    if (cursor < end && *cursor == '@') {
        ++cursor;
        const char* textEnd = cursor;
        while (textEnd < end && *textEnd != '#' && *textEnd != '=') {
            ++textEnd;
        }
        std::size_t textLength = static_cast<std::size_t>(textEnd - cursor);
        if (textLength >= kMaxText) {
            return false;
        }
        std::memcpy(rule.text, cursor, textLength);
        rule.text[textLength] = '\0';
        cursor = textEnd;
    }
    if (cursor < end && *cursor == '#') {
        char* after = nullptr;
        rule.nth = std::strtoll(cursor + 1, &after, 10);
        // No digits after "#", or a count below 1, refuses the rule.
        if (after == cursor + 1 || rule.nth < 1) {
            return false;
        }
        cursor = after;
        if (cursor < end && *cursor == '+') {
            rule.andLater = true;
            ++cursor;
        }
    }
    // Tested before the number, since strtoll would find no digits in "hook". A grow rule skips
    // this and is refused below.
    if (!rule.grow && end - cursor == 5 && std::strncmp(cursor, "=hook", 5) == 0) {
        rule.hook = true;
        return true;
    }
    if (cursor < end && *cursor == '=') {
        char* after = nullptr;
        rule.value = std::strtoll(cursor + 1, &after, 10);
        if (after == cursor + 1) {
            return false;
        }
        cursor = after;
    } else if (rule.grow) {
        // A grow rule must give its bytes, or the EIO default would be taken for a size.
        return false;
    }
    // Anything left over refuses the rule, as in "read#2x".
    return cursor == end;
}

void run_hook()
{
    const char* command = std::getenv("FVS_HOOK");
    if (command == nullptr) {
        return;
    }
#if defined(_WIN32)
    (void)std::system(command);  // what the command did is what the test looks at, not its status
#else
    // Not through system(), which ignores SIGINT while the command runs: a hook that sends
    // the program a signal must reach it at that very call.
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so it is taken up again; a failed fork (-1) skips it.
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
#endif
}

bool path_matches(const FaultRule& rule, const char* path)
{
    return rule.text[0] == '\0' || (path != nullptr && std::strstr(path, rule.text) != nullptr);
}

}  // namespace

void fault_reset() { ruleCount = 0; }

bool fault_clock_frozen()
{
    static const bool frozen = std::getenv("FVS_CLOCK_FROZEN") != nullptr;
    return frozen;
}

std::int64_t fault_clock_ahead_seconds()
{
    static const std::int64_t ahead = [] {
        const char* text = std::getenv("FVS_CLOCK_AHEAD");
        return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    }();
    return ahead;
}

// Empty pieces are skipped, so "read,,write" makes two rules. One unreadable piece, or a
// seventeenth rule, clears them all.
bool fault_configure(const char* text)
{
    fault_reset();
    if (text == nullptr) {
        return true;
    }
    const char* cursor = text;
    while (*cursor != '\0') {
        const char* end = std::strchr(cursor, ',');
        if (end == nullptr) {
            end = cursor + std::strlen(cursor);
        }
        if (end > cursor) {
            if (ruleCount == kMaxRules || !parse_rule(cursor, end, rules[ruleCount])) {
                fault_reset();
                return false;
            }
            ++ruleCount;
        }
        cursor = (*end == ',') ? end + 1 : end;
    }
    return true;
}

long long fault_calls(FaultOp op) { return callCounts[static_cast<int>(op)]; }

const char* fault_op_name(FaultOp op) { return faultOpNames[static_cast<int>(op)]; }

bool fault_fails(FaultOp op, const char* path, int& errorNumber)
{
    ++callCounts[static_cast<int>(op)];
    bool fails = false;
    for (int index = 0; index < ruleCount; ++index) {
        FaultRule& rule = rules[index];
        if (rule.grow || rule.op != op || !path_matches(rule, path)) {
            continue;
        }
        // Counted even when an earlier rule already failed this call, so each rule's N holds
        // independently of the others.
        ++rule.seen;
        bool due = rule.seen == rule.nth || (rule.andLater && rule.seen > rule.nth);
        if (due && rule.hook) {
            run_hook();
        } else if (due) {
            // When several rules are due at once, the last one's number stands; when none is,
            // errorNumber stays untouched.
            errorNumber = static_cast<int>(rule.value);
            fails = true;
        }
    }
    return fails;
}

std::int64_t fault_size_bias(const char* path)
{
    std::int64_t bias = 0;
    for (int index = 0; index < ruleCount; ++index) {
        FaultRule& rule = rules[index];
        if (!rule.grow || !path_matches(rule, path)) {
            continue;
        }
        ++rule.seen;
        // Holds from the N-th report on without a "+", and due rules add up:
        // "grow@a=10,grow@a#2=5" gives 10, then 15.
        if (rule.seen >= rule.nth) {
            bias += rule.value;
        }
    }
    return bias;
}
