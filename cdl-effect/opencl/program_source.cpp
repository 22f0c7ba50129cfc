/*
 * Rebuilds the kernel's text from a token dictionary in two passes, one to size the string and one
 * to fill it.
 */
#include "program_source.h"

#include "asccdl_program.h"

#include <cstring>

namespace velmora::cdl {

std::string assembleProgramText(const char* const* tokens, const unsigned char* indices, std::size_t count) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Indices count from 1, so a 0 would read before the dictionary; the added 1 is the
        // separator.
        length += std::strlen(tokens[indices[i] - 1]) + 1;
    }
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < count; ++i) {
        text += tokens[indices[i] - 1];
        text += (i % 10 == 9) ? '\n' : ' ';
    }
    return text;
}

std::string buildProgramSource() {
    return assembleProgramText(generated::kProgramTokens, generated::kProgramTokenIndices,
                               sizeof generated::kProgramTokenIndices);
}

} // namespace velmora::cdl
