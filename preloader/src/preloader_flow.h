// One run of the preloader: write the embedded installer to a fresh folder, start it with the
// preloader's own arguments, and hand back its exit code.
#pragma once

#include "platform.h"
#include "resource_ids.h"

#include <memory>
#include <string>

namespace hatchway {

inline constexpr unsigned kPayloadNameStringId = IDS_PAYLOAD_NAME;
inline constexpr int kPayloadNameBufferLength = 100;
inline constexpr unsigned kPayloadResourceId = IDR_PAYLOAD;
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

// Creates `payloadFolder` (protected, see FolderMaker::MakeFolderSecurity), creates `payloadName` in
// it through the held folder, and writes the payload resource there in one write. Returns the held
// folder only when the folder was created by this call, the file was created, every byte was
// written and the file closed without error; null otherwise.
std::unique_ptr<Folder> ExtractPayload(ProgramResources& resources, FolderMaker& folders,
                                       const std::wstring& payloadFolder, const std::wstring& payloadName);

// The folder path to start the payload by, from the final path of its held folder: the ordinary
// drive-letter ("C:\...") or UNC ("\server\share\...") form when the payload path
// "<folder>\<payloadName>" then stays within 260 characters, else the final path as reported.
// Empty when the final path is empty.
std::wstring StartFolderPath(const std::wstring& finalPath, const std::wstring& payloadName);

// Starts `programPath` with the command line "<programName> <arguments>" in `workingFolder`, waits
// for it to end and returns its exit code; -1 when it cannot be started.
int RunPayload(Launcher& launcher, std::wstring workingFolder, std::wstring programPath,
               std::wstring programName, std::wstring arguments);

// The whole run; returns the process exit code. Never throws: any failure before the payload is
// started ends with the error box (shown at most once) and -1. The payload is started by the final
// path of the folder this run created and holds, so that no link on the way to the temporary folder
// is followed again once the folder exists.
int RunPreloader(const Platform& platform, const wchar_t* arguments) noexcept;

} // namespace hatchway
