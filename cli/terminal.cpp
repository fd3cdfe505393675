/*
 * Draws a percentage on standard error by rewriting one line, and stays silent when that is not a
 * terminal.
 */
#include "cli/terminal.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define QZ_ISATTY _isatty
#else
#include <unistd.h>
#define QZ_ISATTY isatty
#endif

namespace cli {

bool stderr_is_terminal() {
    return QZ_ISATTY(2) != 0;
}

Progress::Progress(const char* what) : what_(what), shown_(stderr_is_terminal()) {}

void Progress::update(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // The first update draws at once; later ones are dropped until 250 ms have passed.
    if (drawn_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    drawn_ = true;
    const auto percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    std::fprintf(stderr, "\r%s %3d%%", what_, percent);
}

void Progress::finish(bool ok) {
    // Ends the line only if one was begun.
    if (!drawn_) return;
    if (ok) {
        std::fprintf(stderr, "\r%s 100%%\n", what_);
    } else {
        std::fprintf(stderr, "\n");
    }
}

}  // namespace cli
