// The exit codes of cdl-grade, one table that the tool, its frame run and its usage text share.
#pragma once

namespace velmora::cdlgrade {

inline constexpr int kOk = 0;
inline constexpr int kUsage = 2;        // the command line, the grade or its ASC CDL file
inline constexpr int kBundle = 3;       // the OpenFX bundle cannot be loaded
inline constexpr int kNoOpenCl = 4;     // no OpenCL device can be used
inline constexpr int kReadFailed = 5;   // an input image cannot be read
inline constexpr int kWriteFailed = 6;  // an output cannot be written
inline constexpr int kRenderFailed = 7; // the effect failed to grade
inline constexpr int kCannotHold = 8;   // the output's file type cannot hold an input (refused before reading)
inline constexpr int kFarmFailed = 9;   // the job manager refused the job or lost it

struct ExitCode {
    int code;
    const char* meaning;
};

// In the order the usage text lists them; the last three are the conventional 128 + signal number.
inline constexpr ExitCode kExitCodes[] = {
    {kOk, "every image graded"},
    {kUsage, "the command line, the grade or its ASC CDL file"},
    {kBundle, "the OpenFX bundle cannot be loaded"},
    {kNoOpenCl, "no OpenCL device can be used"},
    {kReadFailed, "an input image cannot be read"},
    {kWriteFailed, "an output cannot be written"},
    {kRenderFailed, "the effect failed to grade an image"},
    {kCannotHold, "the output's file type cannot hold an input image"},
    {kFarmFailed, "Slurm refused the job or lost it"},
    // Interrupted: the run's temporary files are removed and the earlier outputs stay as they were.
    {129, "hung up (SIGHUP)"},
    {130, "interrupted (SIGINT, Ctrl-C)"},
    {143, "terminated (SIGTERM)"},
};

} // namespace velmora::cdlgrade
