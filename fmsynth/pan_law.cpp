/*
 * Answers pan requests from a table of cosine and sine pairs, filled on the first call.
 */
#include "fmsynth/pan_law.h"

#include <array>
#include <cmath>
#include <memory>

namespace fmsynth {
namespace {

constexpr int kPositions = 16384;
constexpr double kPi = 3.14159265358979323846;

using PanTable = std::array<PanGains, kPositions>;

std::unique_ptr<const PanTable> build_pan_table() {
    auto table = std::make_unique<PanTable>();
    for (int p = 0; p < kPositions; ++p) {
        // Position 1 gives angle 0, and 8192 gives 8191π / 32764 = π/4, where both gains are about
        // 0.707.
        double theta = (p - 1) * kPi / 32764;
        (*table)[p] = {std::cos(theta), std::sin(theta)};
    }
    return table;
}

}  // namespace

PanGains pan_gains(uint32_t position) {
    static const std::unique_ptr<const PanTable> table = build_pan_table();
    // Positions past 16383 take the last entry.
    return (*table)[position < kPositions ? position : kPositions - 1];
}

}  // namespace fmsynth
