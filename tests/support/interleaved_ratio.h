// Ratio of two timed pieces of work on a noisy machine: the two are timed alternately, sample by
// sample (A then B, then B then A, ...), so that a change of the machine's speed hits both alike;
// each sample gives one ratio A / B, and the summary is the median ratio with its spread.
// Benchmarks print it; none of them fails on a number.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace zelk::benchmarking {

// Median, quartiles and extremes of a set of values.
struct Spread {
    double median = 0;
    double lowerQuartile = 0;
    double upperQuartile = 0;
    double min = 0;
    double max = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    // Linear interpolation between the closest ranks.
    auto at = [&](double fraction) {
        const double position = fraction * static_cast<double>(values.size() - 1);
        const auto below = static_cast<std::size_t>(position);
        const std::size_t above = std::min(below + 1, values.size() - 1);
        const double weight = position - static_cast<double>(below);
        return values[below] + (values[above] - values[below]) * weight;
    };
    spread.median = at(0.5);
    spread.lowerQuartile = at(0.25);
    spread.upperQuartile = at(0.75);
    spread.min = values.front();
    spread.max = values.back();
    return spread;
}

// Seconds taken by one call of work.
template <typename Work>
double SecondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times a and b alternately, `samples` times each, the order swapped every sample. Each callable
// does one sample's worth of work; a callable returning false ends the measurement early.
struct InterleavedTimes {
    std::vector<double> secondsA;
    std::vector<double> secondsB;
    std::vector<double> ratios;  // secondsA[i] / secondsB[i]
    bool complete = true;
};

template <typename A, typename B>
InterleavedTimes TimeInterleaved(int samples, A&& a, B&& b) {
    InterleavedTimes times;
    for (int i = 0; i < samples; ++i) {
        bool ok = true;
        double secondsA = 0;
        double secondsB = 0;
        if (i % 2 == 0) {
            secondsA = SecondsOf([&] { ok = a(); });
            secondsB = ok ? SecondsOf([&] { ok = b(); }) : 0;
        } else {
            secondsB = SecondsOf([&] { ok = b(); });
            secondsA = ok ? SecondsOf([&] { ok = a(); }) : 0;
        }
        if (!ok || secondsB <= 0) {
            times.complete = false;
            break;
        }
        times.secondsA.push_back(secondsA);
        times.secondsB.push_back(secondsB);
        times.ratios.push_back(secondsA / secondsB);
    }
    return times;
}

// "<what>: median 1.03 (quartiles 1.01-1.05, range 0.97-1.12, 51 samples)".
inline void PrintRatio(const char* what, const std::vector<double>& ratios) {
    const Spread s = SpreadOf(ratios);
    std::printf("%s: median %.3f (quartiles %.3f-%.3f, range %.3f-%.3f, %zu samples)\n", what,
                s.median, s.lowerQuartile, s.upperQuartile, s.min, s.max, ratios.size());
}

}  // namespace zelk::benchmarking
