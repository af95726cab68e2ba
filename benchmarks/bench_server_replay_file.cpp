// halvic-server --replay reads its file a row at a time: the check at start
// and the replay itself go through a file of any size in constant memory.
// This reads a generated file of about 300 MB (written once to a temporary
// folder and removed at the end) and reports the speed and how much the
// process's peak memory grew while reading.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "process_memory.h"
#include "reports/replay_file.h"

namespace {

namespace fs = std::filesystem;

// Peak resident memory in KiB where the system tells (Linux), else -1.
long PeakKiB() { return halvic::testing::OwnMemoryKiB("VmHWM"); }

struct LargeFile {
    LargeFile() {
        dir = fs::temp_directory_path() /
              ("halvic-bench-replay-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        path = (dir / "large.csv").string();
        std::FILE *out = std::fopen(path.c_str(), "wb");
        std::fputs("time,channel_0,channel_1,channel_2,channel_3,channel_4,channel_5,channel_6\n",
                   out);
        for (long i = 0; i < 4000000; ++i) {
            std::fprintf(out, "%.6f,%ld,%ld.125,%ld.25,-%ld.375,%ld.5,%ld.625,%ld.75\n",
                         static_cast<double>(i) * 0.001, i, i, i, i, i, i, i);
        }
        std::fclose(out);
        bytes = fs::file_size(path);
    }
    ~LargeFile() { fs::remove_all(dir); }
    fs::path dir;
    std::string path;
    std::uintmax_t bytes = 0;
};

void BM_ReplayFileCheck(benchmark::State &state) {
    static LargeFile file;
    const long before = PeakKiB();
    for (auto _ : state) {
        halvic::server::ReplaySummary summary;
        std::string error;
        if (!halvic::server::CheckReplayFile(file.path, summary, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(summary.rows);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(file.bytes) *
                            static_cast<std::int64_t>(state.iterations()));
    state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
    state.counters["peak_growth_KiB"] =
        before < 0 ? -1 : static_cast<double>(PeakKiB() - before);
}
BENCHMARK(BM_ReplayFileCheck)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
