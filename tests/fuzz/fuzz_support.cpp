// The shared parts of the fuzz targets.
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "messages/report.h"

namespace fuzz {

namespace {

// Holds the state the targets share: the text caught from the report sink, and the path of the
// work folder that the exit handler removes. Files written by a target are listed and read back
// here, then judged by is_message_file, which looks for a stretch of the source that gives the
// same bytes once cut into chunks and rewritten. A target has to call catch_report_lines before
// its first report and enter_work_folder before it writes by relative path.
std::string caughtLines;
std::string workFolder;

void catch_lines(const char* bytes, std::size_t count) { caughtLines.append(bytes, count); }

// Runs at exit, where an exception would end the program, hence the error codes. It steps out to
// the parent first, so that the folder being removed is not the current one.
void remove_work_folder()
{
    if (!workFolder.empty()) {
        std::error_code ignored;  // what cannot be removed stays in the build folder
        std::filesystem::current_path(std::filesystem::path(workFolder).parent_path(), ignored);
        std::filesystem::remove_all(workFolder, ignored);
    }
}

// A label is 13 bytes: a double quote, ISO with each letter in either case, and the nine bytes of
// kTail. The size test comes first, so a label cut off by the end of the chunk does not count.
bool is_label_at(const std::string& chunk, std::size_t at)
{
    static const char kTail[] = "-8859-15\"";
    if (at + 13 > chunk.size() || chunk[at] != '"') {
        return false;
    }
    const char* letters = "ISO";
    for (int index = 0; index < 3; ++index) {
        char byte = chunk[at + 1 + static_cast<std::size_t>(index)];
        if (byte != letters[index] && byte != letters[index] - 'A' + 'a') {
            return false;
        }
    }
    return chunk.compare(at + 4, 9, kTail) == 0;
}

}  // namespace

// abort runs no exit handlers, so after a failed check the work folder stays on disk.
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

void check(bool condition, const std::string& what) { check(condition, what.c_str()); }

void catch_report_lines()
{
    caughtLines.clear();
    set_report_sink(catch_lines);
}

// Gives the buffer itself, not a copy: the caller clears it between runs, or lines of one input
// would count against the next.
std::string& caught() { return caughtLines; }

std::string name_too_long_lines(char a, const char* lineEnd)
{
    return std::string("   ") + std::strerror(ENAMETOOLONG) + lineEnd + "   Tiedoston avaus ep" + a + "onnistui" + lineEnd;
}

void enter_work_folder(const char* prefix)
{
    std::string pattern = (std::filesystem::current_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's in place. The path is absolute, so it still holds
    // after the change of folder below.
    check(mkdtemp(pattern.data()) != nullptr, "a work folder can be made in the current folder");
    workFolder = pattern;
    std::filesystem::current_path(workFolder);
    std::atexit(remove_work_folder);
}

std::vector<std::string> list_files(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.push_back(std::filesystem::relative(entry.path(), root).string());
        }
    }
    // The order of a directory walk is unspecified; sorting makes lists comparable.
    std::sort(files.begin(), files.end());
    return files;
}

void empty_folder(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::remove_all(entry.path());
    }
}

// Binary mode keeps CR LF as it is. A file that cannot be opened reads as empty.
std::string read_whole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string rewrite_labels_model(const std::string& chunk)
{
    std::string result = chunk;
    std::size_t at = 0;
    while (at + 13 <= result.size()) {
        if (is_label_at(result, at)) {
            // Offset 11 is the "5": the label shrinks to 12 bytes. The step of 13 then also passes
            // the byte after the closing quote, so a label that begins right there stays
            // unchanged.
            result.erase(at + 11, 1);
            at += 13;
        } else {
            ++at;
        }
    }
    return result;
}

// Tries each start in the source. From there it takes full chunks of 2009 bytes as long as they
// match the body, and at each chunk border tests whether one last, shorter or full, chunk gives
// exactly the rest. The chunk borders matter because a label split across two of them is not
// rewritten.
bool is_message_file(const std::string& source, const std::string& content, bool rewrite)
{
    constexpr std::size_t kChunk = 2009;
    // At least one byte must stand before the closing CR LF.
    if (content.size() < 3 || content.compare(content.size() - 2, 2, "\r\n") != 0) {
        return false;
    }
    const std::string body = content.substr(0, content.size() - 2);
    for (std::size_t start = 0; start < source.size(); ++start) {
        // The rewrite only drops the last "5" of labels: up to the first byte that differs,
        // the file and the material agree, and that byte follows the first eleven of a label.
        std::size_t same = 0;
        while (same < body.size() && start + same < source.size() && body[same] == source[start + same]) {
            ++same;
        }
        // Cheap filter before the chunk comparison. Asking for eleven equal bytes keeps the label
        // from beginning before start.
        if (same < body.size() && !(rewrite && same >= 11 && is_label_at(source, start + same - 11))) {
            continue;
        }
        std::size_t at = start;  // in source
        std::size_t done = 0;    // of body
        for (;;) {
            std::size_t remaining = body.size() - done;
            // A last chunk of source[at..end]: at most one byte in 13 can go in the rewrite.
            std::size_t longest = remaining;
            // Each label in reach may have cost the body one byte, so the source piece may be
            // longer by that many. A body of the 12 bytes "ISO-8859-1" with its quotes needs 13
            // source bytes: length 12 cuts the label and fails, length 13 matches.
            for (std::size_t label = at; rewrite && label < at + remaining + remaining / 12 + 1 && label < source.size();
                 ++label) {
                longest += is_label_at(source, label) ? 1U : 0U;
            }
            bool ends = false;
            for (std::size_t length = remaining; length <= longest && length <= kChunk; ++length) {
                if (at + length > source.size()) {
                    break;
                }
                std::string piece = source.substr(at, length);
                if ((rewrite ? rewrite_labels_model(piece) : piece) == body.substr(done)) {
                    ends = true;
                    break;
                }
            }
            if (ends) {
                return true;
            }
            if (at + kChunk > source.size()) {
                break;
            }
            std::string piece = source.substr(at, kChunk);
            if (rewrite) {
                piece = rewrite_labels_model(piece);
            }
            // A full chunk that uses up the body was already tried as the last one above, so going
            // on needs bytes left over. For a body of 3000 bytes without rewrite, 2009 are matched
            // here and the other 991 in the next round.
            if (piece.size() >= remaining || body.compare(done, piece.size(), piece) != 0) {
                break;
            }
            at += kChunk;
            done += piece.size();
        }
    }
    return false;
}

bool has_declaration(const std::string& content)
{
    // Starts at 1 to pass the "<"; with empty or one-byte content it finds nothing, and the answer
    // is false.
    std::size_t next = content.find_first_not_of("\r\n", 1);
    return !content.empty() && content[0] == '<' && next != std::string::npos && content[next] == '?';
}

}  // namespace fuzz
