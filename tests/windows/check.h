// A very small checking kit for the Windows test programs, which run in Wine
// without GoogleTest: each check prints its failures and is counted, and the
// program ends with the summary line "N passed, N failed".
#pragma once

#include <cstdio>
#include <string>

namespace wintest {

struct Tally {
    int passed = 0;
    int failed = 0;
};

inline Tally& tally() {
    static Tally counts;
    return counts;
}

inline void record(bool ok, const char* what, const std::string& detail, const char* file,
                   int line) {
    if (ok) {
        ++tally().passed;
        return;
    }
    ++tally().failed;
    std::printf("FAILED %s:%d: %s%s%s\n", file, line, what, detail.empty() ? "" : " -- ",
                detail.c_str());
    std::fflush(stdout);
}

// Prints the summary line; the process exit code is non-zero after any failure.
inline int finish() {
    std::printf("%d passed, %d failed\n", tally().passed, tally().failed);
    std::fflush(stdout);
    return tally().failed == 0 ? 0 : 1;
}

}  // namespace wintest

#define WCHECK(condition) \
    ::wintest::record((condition), #condition, std::string(), __FILE__, __LINE__)
#define WCHECK_MSG(condition, detail) \
    ::wintest::record((condition), #condition, (detail), __FILE__, __LINE__)
