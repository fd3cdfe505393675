// What the tool shows while it works: a progress line, only when standard error is a
// terminal (never in logs or pipes).
#pragma once

#include <chrono>
#include <cstdint>

namespace cli {

bool stderr_is_terminal();

class Progress {
  public:
    explicit Progress(const char* what);
    void update(uint64_t done, uint64_t total);
    void finish(bool ok);

  private:
    const char* what_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace cli
