// Shortens the window of the transfer floor rate for one scope and puts it back after.
#pragma once

#include "Platform/HttpTransport.h"

namespace kelmarn::test {

class StallWindow {
public:
    explicit StallWindow(long seconds) : saved_(platform::httpStallTimeoutSeconds()) {
        platform::setHttpStallTimeoutSeconds(seconds);
    }
    ~StallWindow() { platform::setHttpStallTimeoutSeconds(saved_); }
    StallWindow(const StallWindow&) = delete;
    StallWindow& operator=(const StallWindow&) = delete;

private:
    long saved_;
};

}  // namespace kelmarn::test
