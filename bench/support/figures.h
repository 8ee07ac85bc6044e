// Median, 95th percentile and mean of a run's timings.
#pragma once
#include <algorithm>
#include <vector>

struct CFigures {
    double median = 0, p95 = 0, mean = 0;
};

inline CFigures figures(std::vector<double> ms)
{
    CFigures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    double sum = 0;
    for (double v : ms)
        sum += v;
    f.mean = sum / double(ms.size());
    return f;
}
