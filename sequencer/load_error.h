// The one exception type of the sequencer: raised while a file is parsed and caught
// by SmfSequencer::load, which turns it into a false result. It never leaves the loader.
#pragma once

#include <stdexcept>

namespace sequencer {

class load_error : public std::runtime_error {
  public:
    // The text is always a string literal, so the loader can keep a pointer to it
    // after the exception is gone.
    explicit load_error(const char* literal) : std::runtime_error(literal), literal_(literal) {}

    const char* literal() const { return literal_; }

  private:
    const char* literal_;
};

}  // namespace sequencer
