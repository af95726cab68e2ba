// Runs the real Drovet program as a child with piped standard input, from a
// fresh folder that holds exactly the library a test wants beside it (or
// none). Only the program's own folder layout can lead the loader to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/shared_library.h"

namespace drovet_test {

namespace fs = std::filesystem;
using halvic::testing::ChildProcess;
using namespace std::chrono_literals;

inline const std::string kDrovetPath = DROVET_PATH;

inline const std::string kPrompt = "Enter a letter to end!\n";
inline const std::string kBindingLines =
    "Loading dll!\n"
    "OK: Able to load DLL\n"
    "OK: Able to find SetupDevice function\n"
    "OK: Able to find Start function\n"
    "OK: Able to find Stop function\n"
    "OK: Able to find ReadDevice function\n";
inline const std::string kLibraryStartLine = "Good! VRPN Analog connection Created\n";

// A fresh folder with the program in bin/ and, if asked for, a library copied
// under the platform's file name into bin/ (beside the program) or lib/ (the
// install layout). The program runs with the empty top folder as its current
// directory, so a library there cannot be found by accident.
class ProgramFolder {
public:
    enum class Place { Beside, InstallLib };

    explicit ProgramFolder(const std::string &library = "", Place place = Place::Beside) {
        std::random_device random;
        for (int attempt = 0; root_.empty(); ++attempt) {
            fs::path candidate = fs::temp_directory_path() /
                                 ("drovet-test-" + std::to_string(random()) + "-" +
                                  std::to_string(attempt));
            if (fs::create_directory(candidate)) root_ = candidate;
        }
        fs::create_directory(root_ / "bin");
        program_ = root_ / "bin" / fs::path(kDrovetPath).filename();
        fs::copy_file(kDrovetPath, program_);
        if (!library.empty()) {
            const fs::path folder = root_ / (place == Place::Beside ? "bin" : "lib");
            fs::create_directories(folder);
            fs::copy_file(library,
                          folder / halvic::platform::SharedLibraryFileName("Halvic"));
        }
    }
    ~ProgramFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    ChildProcess start(const std::vector<std::string> &args = {}) const {
        ChildProcess::Options options;
        options.workingDirectory = root_.string();
        return ChildProcess(program_.string(), args, options);
    }

    const fs::path &root() const { return root_; }
    const fs::path &program() const { return program_; }

private:
    fs::path root_;
    fs::path program_;
};

inline bool IsReadoutLine(const std::string &line) {
    return line.rfind("Buttons: ", 0) == 0;
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Everything but the readout lines, each other line with its line end.
inline std::string WithoutReadout(const std::string &text) {
    std::string rest;
    for (const std::string &line : Lines(text))
        if (!IsReadoutLine(line)) rest += line + "\n";
    return rest;
}

inline std::vector<std::string> ReadoutLines(const std::string &text) {
    std::vector<std::string> readout;
    for (const std::string &line : Lines(text))
        if (IsReadoutLine(line)) readout.push_back(line);
    return readout;
}

}  // namespace drovet_test
