#pragma once
// A private X display for tests that need real windows: Xvfb with the openbox
// window manager on it, so that maximise, minimise and full screen take effect.
// Deliberately free of GTK, since plain unit-test executables link this too.

#include <string>
#include <sys/types.h>
#include <vector>

namespace sorvel::test {

class VirtualDisplay {
public:
    // Starts Xvfb on a free display number and openbox on it, waits until the
    // window manager answers, then points DISPLAY (and GDK_BACKEND=x11) of this
    // process at it. ok() tells whether all of that worked; error() says why not.
    explicit VirtualDisplay(std::string const& screen = "1600x1000x24");
    // Stops openbox and Xvfb and puts the environment back.
    ~VirtualDisplay();
    VirtualDisplay(VirtualDisplay const&) = delete;
    VirtualDisplay& operator=(VirtualDisplay const&) = delete;

    bool ok() const { return error_.empty(); }
    std::string const& error() const { return error_; }
    std::string const& name() const { return name_; }   // e.g. ":3"

    // One display for the whole process, started at first use and stopped at
    // exit. A GTK process can open only one display in its life, so every GTK
    // test of one executable shares this one.
    static VirtualDisplay& shared();

private:
    std::string error_;
    std::string name_;
    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
    std::vector<std::pair<std::string, std::string>> saved_env_;
    std::vector<std::string> unset_env_;
};

struct CommandResult {
    int exit_code = -1;   // -1 when the command could not start or was killed
    std::string out;      // standard output
};

// Runs a program (no shell) with the current environment, waits for it and
// returns its exit code and standard output. Standard error is discarded.
CommandResult run_command(std::vector<std::string> const& argv);

}  // namespace sorvel::test
