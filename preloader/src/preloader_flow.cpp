#include "preloader_flow.h"

#include "temp_payload_path.h"

#include <cwchar>

namespace hatchway {

const wchar_t* ArgumentString(const wchar_t* commandLine) {
    const wchar_t* p = commandLine;
    bool inQuotes = false;
    while (*p != L'\0' && (inQuotes || *p > L' ')) {
        if (*p == L'"') {
            inQuotes = !inQuotes;
        }
        ++p;
    }
    while (*p != L'\0' && *p <= L' ') {
        ++p;
    }
    return p;
}

std::wstring ExtractionErrorMessage(int code) {
    wchar_t buffer[kMessageBufferLength] = {};
    std::swprintf(buffer, kMessageBufferLength,
                  L"There was a problem extracting the temporary file.\nError Code: %d", code);
    return buffer;
}

std::unique_ptr<Folder> ExtractPayload(ProgramResources& resources, FolderMaker& folders,
                                       const std::wstring& payloadFolder, const std::wstring& payloadName) {
    const PayloadBytes payload = resources.LoadPayload(kPayloadResourceId);
    if (payload.data == nullptr) {
        return nullptr;
    }
    // The folder must be new and closed to everyone but SYSTEM and administrators: the payload runs
    // elevated, so nothing an unelevated process placed or can change may sit beside it.
    const std::unique_ptr<FolderSecurity> security = folders.MakeFolderSecurity();
    if (!security) {
        return nullptr;
    }
    std::unique_ptr<Folder> folder = folders.MakeFolder(payloadFolder, *security);
    if (!folder) {
        return nullptr;
    }
    // Through the held folder, not by path: a link on the way to the temporary folder may have been
    // retargeted since the folder was made.
    const std::unique_ptr<File> file = folder->CreateNewFile(payloadName);
    if (!file) {
        return nullptr;
    }
    // Straight from the loaded image, in one write; a partial installer must never be started, and
    // some file systems report a failed write only at the close.
    std::uint32_t written = 0;
    const bool whole = file->Write(payload.data, payload.size, written) && written == payload.size;
    if (!file->Close() || !whole) {
        return nullptr;
    }
    return folder;
}

std::wstring StartFolderPath(const std::wstring& finalPath, const std::wstring& payloadName) {
    const std::wstring local = L"\\\\?\\";
    const std::wstring unc = L"\\\\?\\UNC\\";
    const auto isDriveLetter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    std::wstring ordinary;
    if (finalPath.compare(0, unc.size(), unc) == 0) {
        ordinary = L"\\\\" + finalPath.substr(unc.size());
    } else if (finalPath.compare(0, local.size(), local) == 0 && finalPath.size() >= local.size() + 3 &&
               isDriveLetter(finalPath[local.size()]) && finalPath[local.size() + 1] == L':' &&
               finalPath[local.size() + 2] == L'\\') {
        ordinary = finalPath.substr(local.size());
    } else {
        return finalPath;
    }
    const std::size_t payloadPathLength = ordinary.size() + 1 + payloadName.size();
    return payloadPathLength <= kMaxPathLength ? ordinary : finalPath;
}

int RunPayload(Launcher& launcher, std::wstring workingFolder, std::wstring programPath,
               std::wstring programName, std::wstring arguments) {
    std::wstring commandLine = programName + L' ' + arguments;
    const std::unique_ptr<Process> process = launcher.StartProcess(programPath, commandLine, workingFolder);
    if (!process) {
        return kNotStarted;
    }
    process->Wait();
    return static_cast<int>(process->ExitCode());
}

int RunPreloader(const Platform& platform, const wchar_t* arguments) noexcept {
    bool messageShown = false;
    try {
        const std::wstring payloadName =
            platform.resources.LoadStringResource(kPayloadNameStringId, kPayloadNameBufferLength);
        std::wstring payloadPath;
        const int code = MakeTempPayloadPath(platform.temp, platform.random, payloadName.c_str(), payloadPath);
        if (code < 0) {
            messageShown = true;
            platform.errors.ShowMessageBox(ExtractionErrorMessage(code), kErrorCaption);
        }
        const std::wstring payloadFolder =
            payloadPath.size() >= payloadName.size()
                ? payloadPath.substr(0, payloadPath.size() - payloadName.size())
                : std::wstring();
        // Held until the payload has ended.
        const std::unique_ptr<Folder> folder =
            ExtractPayload(platform.resources, platform.folders, payloadFolder, payloadName);
        // Only a payload written whole, under a path composed within the limits, into a folder of
        // this run's own making is started.
        if (code < 0 || !folder) {
            return kNotStarted;
        }
        const std::wstring startFolder = StartFolderPath(folder->FinalPath(), payloadName);
        if (startFolder.empty()) {
            return kNotStarted;
        }
        return RunPayload(platform.launcher, startFolder + L'\\', startFolder + L'\\' + payloadName,
                          payloadName, arguments);
    } catch (...) {
        // A failing random device or allocation: nothing has been started yet.
        if (!messageShown) {
            try {
                platform.errors.ShowMessageBox(ExtractionErrorMessage(kNotStarted), kErrorCaption);
            } catch (...) {
            }
        }
        return kNotStarted;
    }
}

} // namespace hatchway
