// A source file for the scanner's unit tests: the given bytes written into a fresh folder,
// which is held, and opened for binary reading through the platform layer as a material
// file of a held folder is, closed again at the end.
// Header only, because the end-to-end test program does not link the platform layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "held_folder.h"
#include "platform/platform.h"
#include "test_support.h"

namespace test_support {

class SourceFixture {
public:
    explicit SourceFixture(const std::string& bytes) : size_(static_cast<std::int64_t>(bytes.size()))
    {
        write_file(folder_ / "source.xml", bytes);
        if (open_source_at(stream_, folder_.held(), "source.xml").failed()) {
            throw std::runtime_error("cannot open the source fixture");
        }
    }
    ~SourceFixture()
    {
        if (stream_is_open(stream_)) {
            (void)stream_close(stream_);  // only read
        }
    }
    SourceFixture(const SourceFixture&) = delete;
    SourceFixture& operator=(const SourceFixture&) = delete;

    FileStream& stream() { return stream_; }
    std::int64_t size() const { return size_; }
    std::int64_t last() const { return size_ - 1; }

private:
    HeldTempFolder folder_;
    FileStream stream_;
    std::int64_t size_;
};

}  // namespace test_support
