// ASC CDL exchange files: reading a grade from a ColorCorrection (.cc), a ColorCorrectionCollection
// (.ccc) or a ColorDecisionList (.cdl), and writing one as a .cc.
#pragma once

#include "grade_params.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cdlgrade {

struct CdlCorrection {
    std::string id; // empty when the correction has none
    GradeParams values;
};

// The largest ASC CDL file read; an edit's decision list of tens of thousands of shots is far smaller.
inline constexpr std::size_t kMaxCdlFileBytes = 16u << 20;

// Parses `text`, an ASC CDL document; the kind is told by its root element, so the file's extension
// does not matter. `id` chooses the correction: the one with that id or, when no correction has it
// and it is a number, the one at that index from 0 (corrections without an id can be chosen so).
// When `id` is empty the document must hold exactly one. Element names are matched without their
// namespace prefix. An absent SOPNode or SatNode is the identity; values outside the ASC CDL's domain,
// a second SOPNode or SatNode in a correction and two corrections with one id are refused. On failure
// *error holds one line that starts with `name`, and the line and column when known ("grade.cc:4:7:
// Slope needs 3 numbers, found 2"). Elements of the chosen correction that the ASC CDL does not have
// (and so do not take part in the grade) are named in *warnings, one line each, when it is given.
bool parseCdl(std::string_view text, const std::string& name, const std::string& id, CdlCorrection* out,
              std::string* error, std::vector<std::string>* warnings = nullptr);

// Reads the file, a regular file of at most kMaxCdlFileBytes, and parses it as above; the error names
// the file.
bool readCdlFile(const std::string& path, const std::string& id, CdlCorrection* out, std::string* error,
                 std::vector<std::string>* warnings = nullptr);

// False with the reason when `id` cannot be written into a .cc file: an XML file is well-formed UTF-8 and
// holds no control characters (tab and newline in an attribute would read back as spaces) and no
// U+FFFE or U+FFFF.
bool checkCorrectionId(const std::string& id, std::string* why);

// The correction as a .cc document, with numbers that read back to the same doubles.
std::string formatColorCorrection(const CdlCorrection& correction);

} // namespace velmora::cdlgrade
