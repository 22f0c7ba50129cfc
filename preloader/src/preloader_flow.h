// One run of the preloader: write the embedded installer to a fresh folder, start it with the
// preloader's own arguments, and hand back its exit code.
#pragma once

#include "platform.h"

#include <string>

namespace hatchway {

inline constexpr unsigned kPayloadNameStringId = 111;
inline constexpr int kPayloadNameBufferLength = 100;
inline constexpr unsigned kPayloadResourceId = 110;
inline constexpr int kMessageBufferLength = 255;
inline constexpr wchar_t kErrorCaption[] = L"Error Extracting";
// The exit code when nothing could be started: the 32-bit value 0xFFFFFFFF.
inline constexpr int kNotStarted = -1;

// The command line without the program's own name: the name ends at the first character of code 32
// or below outside double quotes; that character and all following ones of code 1 to 32 are skipped.
// The rest is returned unaltered.
const wchar_t* ArgumentString(const wchar_t* commandLine);

// The error box text for a negative path code.
std::wstring ExtractionErrorMessage(int code);

// Creates `payloadFolder` (protected, see Platform::MakeFolderSecurity) and writes the payload
// resource to `payloadPath` in one write. True only when the folder was created by this call, the
// file was created and every byte was written.
bool ExtractPayload(Platform& platform, std::wstring payloadFolder, std::wstring payloadPath);

// Starts `programPath` with the command line "<programName> <arguments>" in `workingFolder`, waits
// for it to end and returns its exit code; -1 when it cannot be started.
int RunPayload(Platform& platform, std::wstring workingFolder, std::wstring programPath,
               std::wstring programName, std::wstring arguments);

// The whole run; returns the process exit code. Never throws: any failure before the payload is
// started ends with the error box (shown at most once) and -1.
int RunPreloader(Platform& platform, const wchar_t* arguments) noexcept;

} // namespace hatchway
