// The effect's OpenCL program, stored as a token dictionary and a sequence of one-byte indices into it.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::cdl {

// Appends dictionary entry indices[i] (counting from 1) for each i, each followed by a line feed when
// i mod 10 = 9 and by a space otherwise.
std::string assembleProgramText(const char* const* tokens, const unsigned char* indices, std::size_t count);

// The program text of the kernel "ASCCDL", assembled anew on each call.
std::string buildProgramSource();

} // namespace velmora::cdl
