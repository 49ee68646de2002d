// A fresh temporary folder held through the platform layer for one test, as a run holds its
// folders, and let go of at the end of the test. Header only, because the end-to-end test
// program does not link the platform layer.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace test_support {

class HeldTempFolder {
public:
    HeldTempFolder()
    {
        if (hold_folder(held_, folder_.path().c_str(), false).outcome != HoldOutcome::Held) {
            throw std::runtime_error("cannot hold the temporary folder " + folder_.path());
        }
    }
    ~HeldTempFolder() { release_folder(held_); }
    HeldTempFolder(const HeldTempFolder&) = delete;
    HeldTempFolder& operator=(const HeldTempFolder&) = delete;

    const HeldFolder& held() const { return held_; }
    const std::string& path() const { return folder_.path(); }
    std::string operator/(const std::string& relative) const { return folder_ / relative; }

private:
    TempFolder folder_;
    HeldFolder held_;
};

}  // namespace test_support
