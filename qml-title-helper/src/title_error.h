#pragma once

#include <stdexcept>

namespace cutbridge {

// A failure that stops a title operation; what() is the text handed to the script that called it.
class TitleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace cutbridge
