// Main of every benchmark here: runs the registered benchmarks and then prints, for each
// pair named "<work>/tobj" and "<work>/std", the ratio of the library's CPU time to the
// standard library's (below 1 means the library is faster). CPU time rather than wall time,
// so that other work on a shared machine does not tilt the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const std::string name = run.benchmark_name();
            const std::size_t slash = name.rfind('/');
            if (slash == std::string::npos) {
                continue;
            }
            times_[name.substr(0, slash)][name.substr(slash + 1)] = run.GetAdjustedCPUTime();
        }
    }

    void PrintRatios() const {
        std::printf("\nRatio to the standard library (library CPU time / standard CPU time):\n");
        for (const auto& [work, sides] : times_) {
            const auto ours = sides.find("tobj");
            const auto theirs = sides.find("std");
            if (ours != sides.end() && theirs != sides.end() && theirs->second > 0) {
                std::printf("  %-40s %6.2f\n", work.c_str(), ours->second / theirs->second);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
