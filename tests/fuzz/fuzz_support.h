// What the fuzz targets share: the input read as parameters from its end and bytes from
// its start (so that a plain material file is a good seed), a check that stops the run
// with a message, the report lines caught instead of written, a work folder of the
// target's own, and the model of a message file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The fuzzer's bytes: small numbers taken from the end, the rest as it stands.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned take_byte()
    {
        if (size_ == 0) {
            return 0;
        }
        --size_;
        return data_[size_];
    }
    unsigned take_u16() { return take_byte() | (take_byte() << 8); }
    // Up to count bytes from the start, and the rest after them.
    std::string take_front(std::size_t count)
    {
        std::size_t taken = count < size_ ? count : size_;
        std::string bytes(reinterpret_cast<const char*>(data_), taken);
        data_ += taken;
        size_ -= taken;
        return bytes;
    }
    std::string rest() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Stops the run, which keeps the input as a finding, when condition is false.
void check(bool condition, const char* what);
void check(bool condition, const std::string& what);

// The report lines of the target's calls go into caught() instead of the console and the log.
void catch_report_lines();
std::string& caught();

// The lines of a message file that cannot be opened because its name is too long for
// the file system, with the letter a and the line ends as the console (0x84, LF) or the
// log (0xe4, CR LF) has them.
std::string name_too_long_lines(char a, const char* lineEnd);

// A fresh folder under the current one, which becomes the current folder; removed at exit.
void enter_work_folder(const char* prefix);

// Every entry below root that is not a folder, as paths relative to it, sorted.
std::vector<std::string> list_files(const std::string& root);
void empty_folder(const std::string& folder);
std::string read_whole(const std::string& path);

// The encoding label rewrite of one chunk as the rules describe it.
std::string rewrite_labels_model(const std::string& chunk);

// Whether content is a message file of source: the bytes of source[start..end] for some
// start and end, rewritten chunk by chunk (2009 bytes each) when rewrite is set, then CR LF.
bool is_message_file(const std::string& source, const std::string& content, bool rewrite);

// Whether a message file holds a message with a declaration, whose labels the rewrite
// applies to: after its "<" (and any CR or LF, which the scanner does not see) comes the
// "?" of the declaration, not the first letter of a root name.
bool has_declaration(const std::string& content);

}  // namespace fuzz
