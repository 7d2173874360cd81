#include "XServer.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace kelmarn::test {

void XServerEnvironment::SetUp() {
    const char* before = std::getenv("DISPLAY");
    hadDisplay_ = before != nullptr;
    savedDisplay_ = before ? before : "";
    if (!server_.start(useDisplay_, width_, height_)) return;
    display_ = server_.display();
    setenv("DISPLAY", display_.c_str(), 1);
}

void XServerEnvironment::TearDown() {
    server_.stop();
    display_.clear();
    if (hadDisplay_) {
        setenv("DISPLAY", savedDisplay_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

namespace {

std::string lockPath(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }
std::string socketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

// Free: no socket and no lock, or the lock of a server that is gone (Xvfb takes it over).
bool displayFree(int number) {
    if (!pathExists(lockPath(number))) return !pathExists(socketPath(number));
    const std::string owner = readFile(lockPath(number));
    const size_t start = owner.find_first_not_of(' ');
    return start != std::string::npos && !pathExists("/proc/" + owner.substr(start, owner.find_first_of(" \n", start) - start));
}

// The socket may appear before the server answers.
bool answers(const std::string& display) {
    ChildProcess probe;
    return probe.start("/usr/bin/xdotool", {"getdisplaygeometry"}, "", {{"DISPLAY", display}}) &&
           probe.wait(std::chrono::seconds(20)) == 0;
}

}  // namespace

bool XServer::start(bool useDisplay, int width, int height) {
    const char* current = std::getenv("DISPLAY");
    if (useDisplay && current && *current) {
        display_ = current;
        return true;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int number = 100; number < 400; ++number) {
        if (!displayFree(number)) continue;
        const std::string display = ":" + std::to_string(number);
        // Without -noreset the server restarts whenever its last client leaves, and a client
        // connecting in that moment (a launcher opening its window) is turned away.
        if (!xvfb_.start("/usr/bin/Xvfb", {display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"})) return false;
        if (waitUntil([&] { return pathExists(socketPath(number)) || !xvfb_.running(); }) && xvfb_.running() &&
            answers(display) && xvfb_.running()) {
            display_ = display;
            number_ = number;
            return true;
        }
        number_ = number;
        stop();  // lost the race for this number to another server, or it never answered
    }
    return false;
}

// Terminated, Xvfb removes its lock and socket; if it has to be killed, they are removed here.
void XServer::stop() {
    if (number_ < 0) return;
    if (xvfb_.running()) {
        ::kill(xvfb_.pid(), SIGTERM);
        if (xvfb_.wait(std::chrono::seconds(10)) < 0) {
            xvfb_.kill();
            std::error_code ignored;
            std::filesystem::remove(lockPath(number_), ignored);
            std::filesystem::remove(socketPath(number_), ignored);
        }
    }
    number_ = -1;
    display_.clear();
}

}  // namespace kelmarn::test
