// Runs the real Drovet program as a child with piped standard input, from a
// fresh folder that holds exactly the library a test wants beside it (or
// none). Only the program's own folder layout can lead the loader to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "halvic.h"
#include "platform/shared_library.h"
#include "text_search.h"

namespace drovet_test {

namespace fs = std::filesystem;
using halvic::testing::ChildProcess;
using namespace std::chrono_literals;

inline const std::string kDrovetPath = DROVET_PATH;
#ifdef LOADER_PROBE_PATH
inline const std::string kLoaderProbePath = LOADER_PROBE_PATH;
#endif

inline const std::string kPrompt = "Enter a letter to end!\n";
inline const std::string kBindingLines =
    "Loading dll!\n"
    "OK: Able to load DLL\n"
    "OK: Able to find SetupDevice function\n"
    "OK: Able to find Start function\n"
    "OK: Able to find Stop function\n"
    "OK: Able to find ReadDevice function\n";
using halvic::testing::kStartLine;

// A fresh folder with the program in bin/ and, if asked for, a library copied
// under the platform's run-time file name into bin/ (beside the program) or the
// install layout's library folder (lib/, or lib/<multiarch>). The program runs with the empty top folder as its current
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
            const fs::path folder = root_ / (place == Place::Beside ? "bin" : INSTALL_LIBDIR);
            fs::create_directories(folder);
            // Under the first name Drovet asks for, so that a library the
            // machine has under that name (an installed libhalvic1) cannot
            // be found before this one.
            library_ = folder / halvic::platform::SharedLibraryFileNames("Halvic", HALVIC_VERSION_MAJOR).front();
            fs::copy_file(library, library_);
        }
    }
    ~ProgramFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path &libraryPath() const { return library_; }  // empty: none
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

#ifdef LOADER_PROBE_PATH
    // The file the loader gives a program in this folder that asks for the
    // library by name, as Drovet does; empty when it finds none. Asked of a
    // stand-in that calls nothing, so nothing dials out whatever it finds.
    std::string libraryTheLoaderFinds() const {
        const fs::path probe = root_ / "bin" / fs::path(kLoaderProbePath).filename();
        fs::copy_file(kLoaderProbePath, probe, fs::copy_options::overwrite_existing);
        ChildProcess::Options options;
        options.workingDirectory = root_.string();
        ChildProcess child(probe.string(), {}, options);
        const int status = child.wait(30s);
        std::error_code ignored;
        fs::remove(probe, ignored);
        if (status == 1) return "";
        std::string found = child.output();
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
        if (status != 0 || found.empty())
            throw std::runtime_error("the loader probe ended with " + std::to_string(status) +
                                     ": " + child.output() + child.errors());
        return found;
    }
#endif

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
    fs::path library_;
};

inline bool IsReadoutLine(const std::string &line) {
    return line.rfind("Buttons: ", 0) == 0;
}

using halvic::testing::Lines;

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
