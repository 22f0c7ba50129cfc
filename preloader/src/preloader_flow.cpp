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

bool ExtractPayload(Platform& platform, std::wstring payloadFolder, std::wstring payloadPath) {
    const PayloadBytes payload = platform.LoadPayload(kPayloadResourceId);
    if (payload.data == nullptr) {
        return false;
    }
    // The folder must be new and closed to everyone but SYSTEM and administrators: the payload runs
    // elevated, so nothing an unelevated process placed or can change may sit beside it.
    const std::unique_ptr<FolderSecurity> security = platform.MakeFolderSecurity();
    if (!security || !platform.MakeDirectory(payloadFolder, *security)) {
        return false;
    }
    const std::unique_ptr<File> file = platform.CreatePayloadFile(payloadPath);
    if (!file) {
        return false;
    }
    // Straight from the loaded image, in one write; a partial installer must never be started.
    std::uint32_t written = 0;
    return file->Write(payload.data, payload.size, written) && written == payload.size;
}

int RunPayload(Platform& platform, std::wstring workingFolder, std::wstring programPath,
               std::wstring programName, std::wstring arguments) {
    std::wstring commandLine = programName + L' ' + arguments;
    const std::unique_ptr<Process> process = platform.StartProcess(programPath, commandLine, workingFolder);
    if (!process) {
        return kNotStarted;
    }
    process->Wait();
    return static_cast<int>(process->ExitCode());
}

int RunPreloader(Platform& platform, const wchar_t* arguments) noexcept {
    bool messageShown = false;
    try {
        const std::wstring payloadName =
            platform.LoadStringResource(kPayloadNameStringId, kPayloadNameBufferLength);
        std::wstring payloadPath;
        const int code = MakeTempPayloadPath(platform, payloadName.c_str(), payloadPath);
        if (code < 0) {
            messageShown = true;
            platform.ShowMessageBox(ExtractionErrorMessage(code), kErrorCaption);
        }
        const std::wstring payloadFolder =
            payloadPath.size() >= payloadName.size()
                ? payloadPath.substr(0, payloadPath.size() - payloadName.size())
                : std::wstring();
        const bool extracted = ExtractPayload(platform, payloadFolder, payloadPath);
        // Only a payload written whole, under a path composed within the limits, into a folder of
        // this run's own making is started.
        if (code < 0 || !extracted) {
            return kNotStarted;
        }
        return RunPayload(platform, payloadFolder, payloadPath, payloadName, arguments);
    } catch (...) {
        // A failing random device or allocation: nothing has been started yet.
        if (!messageShown) {
            try {
                platform.ShowMessageBox(ExtractionErrorMessage(kNotStarted), kErrorCaption);
            } catch (...) {
            }
        }
        return kNotStarted;
    }
}

} // namespace hatchway
