// An X server for tests that open windows: the one in DISPLAY, or an Xvfb of our own
// at a display number nobody uses, ended cleanly so that it leaves no lock behind.
#pragma once

#include <string>

#include "TestSupport.h"

namespace kelmarn::test {

class XServer {
public:
    XServer() = default;
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // True once a server takes clients. With `useDisplay`, a DISPLAY that is set is used
    // as it is and nothing is started.
    bool start(bool useDisplay, int width = 1280, int height = 800);
    void stop();
    const std::string& display() const { return display_; }  // ":N"

private:
    ChildProcess xvfb_;
    std::string display_;
    int number_ = -1;
};

}  // namespace kelmarn::test
