// Figures of a benchmark as medians over rounds. A single measurement on a
// shared machine can be off tenfold (another process holds the core the
// reader waits on), so each baseline and each figure is taken in many rounds,
// in turn, in one process run, and printed as median with min and max beside.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Enough rounds that a few disturbed ones do not move the median.
constexpr int kRounds = 15;

class Samples {
public:
    void add(double v) { values_.push_back(v); }
    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }
    double median() const {
        if (values_.empty()) return 0;
        std::vector<double> v = values_;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const {
        return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end());
    }
    double max() const {
        return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end());
    }
    const std::vector<double>& values() const { return values_; }

private:
    std::vector<double> values_;
};

// "6.7 us (min 6.1, max 9.0, 15 rounds)": the values times scale, in unit.
inline std::string Spread(const Samples& s, double scale, const char* unit,
                          const char* format = "%.1f") {
    auto num = [&](double v) {
        char b[64];
        std::snprintf(b, sizeof b, format, v * scale);
        return std::string(b);
    };
    return num(s.median()) + " " + unit + " (min " + num(s.min()) + ", max " + num(s.max()) + ", " +
           std::to_string(s.size()) + " rounds)";
}

// "rounds 84.1 83.9 66.0": every value times scale, in the order taken, so
// that a figure that jumps between two levels shows beside its median.
inline std::string Rounds(const Samples& s, double scale, const char* format = "%.1f") {
    std::string out = "rounds";
    for (double v : s.values()) {
        char b[64];
        std::snprintf(b, sizeof b, format, v * scale);
        out += " ";
        out += b;
    }
    return out;
}

// The figure's median over the baseline's median.
inline double Ratio(const Samples& figure, const Samples& baseline) {
    const double b = baseline.median();
    return b > 0 ? figure.median() / b : 0;
}

}  // namespace bench
