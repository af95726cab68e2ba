// The values of each report, per mode. Report k (from 0) depends only on k
// and the rate, so runs are reproducible.
#pragma once

#include <cstdint>
#include <vector>

#include "options.h"

namespace halvic::server {

class ReportSource {
public:
    explicit ReportSource(const Options &options);

    // The values of the next report.
    const std::vector<double> &next();

private:
    void motion(double t);

    Mode mode_;
    double rate_;
    std::uint64_t index_ = 0;
    std::vector<double> values_;
    std::vector<std::vector<double>> rows_;
    double previousAngles_[3] = {0, 0, 0};
};

}  // namespace halvic::server
