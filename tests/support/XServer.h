// An X server for tests that open windows: the one in DISPLAY, or an Xvfb of our own
// at a display number nobody uses, ended cleanly so that it leaves no lock behind.
#pragma once

#include <gtest/gtest.h>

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

// The X server of a whole test program, as a GoogleTest environment: up before the first
// test, ended after the last. DISPLAY names it for this process and what it starts.
// Register one with ::testing::AddGlobalTestEnvironment(new XServerEnvironment(...)).
class XServerEnvironment : public ::testing::Environment {
public:
    // As XServer::start: with `useDisplay` a DISPLAY that is set is used as it is.
    explicit XServerEnvironment(bool useDisplay, int width = 1280, int height = 800)
        : useDisplay_(useDisplay), width_(width), height_(height) {}
    void SetUp() override;
    void TearDown() override;
    // ":N", or empty when no server came up.
    static const std::string& display() { return display_; }

private:
    bool useDisplay_;
    int width_, height_;
    XServer server_;
    bool hadDisplay_ = false;
    std::string savedDisplay_;
    static inline std::string display_;
};

}  // namespace kelmarn::test
