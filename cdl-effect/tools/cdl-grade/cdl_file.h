// ASC CDL exchange files: reading a grade from a ColorCorrection (.cc), a ColorCorrectionCollection
// (.ccc) or a ColorDecisionList (.cdl), and writing one as a .cc.
#pragma once

#include "grade_params.h"

#include <array>
#include <string>
#include <string_view>

namespace velmora::cdlgrade {

struct CdlCorrection {
    std::string id; // empty when the correction has none
    GradeParams values;
};

// Parses `text`, an ASC CDL document; the kind is told by its root element, so the file's extension
// does not matter. `id` chooses the correction; when empty, the document must hold exactly one.
// Element names are matched without their namespace prefix. An absent SOPNode or SatNode is the
// identity. On failure *error holds one line that starts with `name`, and the line and column when
// known ("grade.cc:4:7: Slope needs 3 numbers, found 2").
bool parseCdl(std::string_view text, const std::string& name, const std::string& id, CdlCorrection* out,
              std::string* error);

// Reads the file and parses it as above; the error names the file.
bool readCdlFile(const std::string& path, const std::string& id, CdlCorrection* out, std::string* error);

// The correction as a .cc document, with numbers that read back to the same doubles.
std::string formatColorCorrection(const CdlCorrection& correction);

// True when every value is finite as a single-precision float, which is what the kernel computes in;
// otherwise false with the offending value named in *error.
bool fitsFloatKernel(const GradeParams& values, std::string* error);

} // namespace velmora::cdlgrade
