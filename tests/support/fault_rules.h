// Failure rules of the platform layer for one stretch of a unit test: set when the guard
// is made, cleared when it goes, also when a failed assertion ends the test early, so that
// no rule outlives its test. Header only: the end-to-end test program does not link the
// failing layer.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/fault_injection.h"

namespace test_support {

class FaultRules {
public:
    explicit FaultRules(const std::string& rules) { replace(rules); }
    ~FaultRules() { fault_reset(); }
    FaultRules(const FaultRules&) = delete;
    FaultRules& operator=(const FaultRules&) = delete;

    // The rules from now on, in place of the earlier ones.
    void replace(const std::string& rules)
    {
        if (!fault_configure(rules.c_str())) {
            throw std::invalid_argument("the fault rules cannot be read: " + rules);
        }
    }
};

}  // namespace test_support
