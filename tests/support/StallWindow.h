// Shortens the window of the transfer floor rate for one scope and puts it back after.
#pragma once

#include "KelmarnHttpDownload/HttpDownload.h"

namespace kelmarn::test {

class StallWindow {
public:
    explicit StallWindow(long seconds) : saved_(http::stallTimeoutSeconds()) {
        http::setStallTimeoutSeconds(seconds);
    }
    ~StallWindow() { http::setStallTimeoutSeconds(saved_); }
    StallWindow(const StallWindow&) = delete;
    StallWindow& operator=(const StallWindow&) = delete;

private:
    long saved_;
};

}  // namespace kelmarn::test
