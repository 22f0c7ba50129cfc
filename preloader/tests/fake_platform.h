// An in-memory stand-in for the Win32 layer that behaves like it on the paths the preloader uses
// and fails on demand where the real system would not.
#pragma once

#include "platform.h"

#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace hatchway::testing {

class FakePlatform : public Platform {
public:
    // --- Temporary folder and existence checks.
    std::wstring tempPath = L"C:\\Users\\tester\\AppData\\Local\\Temp\\";
    bool tempQueryFails = false;
    int existingCandidates = 0;              // the first this many candidates checked exist already
    bool candidateAppearsAfterCheck = false; // another process creates each candidate right after the check
    std::vector<std::wstring> existenceChecks;

    // --- Random device.
    std::uint32_t seed = 5489;
    bool randomDeviceThrows = false;
    int randomDeviceCalls = 0;

    // --- String table, message box, payload resource.
    std::wstring payloadName = L"Setup.exe";
    bool loadStringThrows = false;
    struct Box {
        std::wstring text, caption;
    };
    std::vector<Box> boxes;
    bool messageBoxThrows = false;
    std::string payload = std::string("MZ\x90\0 installer bytes", 20);
    bool payloadMissing = false;
    std::vector<unsigned> payloadLookups;
    std::size_t boxesBeforeExtraction = 0; // boxes shown when the payload was first looked up

    // --- Folders, files, processes.
    bool securityFails = false;
    int securityMade = 0;
    bool acceptLongPaths = false;       // the Win32 limits apply unless set
    std::set<std::wstring> directories; // without trailing backslash
    std::vector<std::wstring> directoryCalls;
    std::vector<std::wstring> createdDirectories;
    bool securityPassedWasOurs = true;
    bool fileCreateFails = false;
    enum class WriteMode { Whole, Fails, Short } writeMode = WriteMode::Whole;
    std::map<std::wstring, std::string> files;
    std::vector<std::wstring> fileCalls;
    const void* writeSource = nullptr;
    int writes = 0;
    int openFiles = 0;
    bool startFails = false;
    struct Start {
        std::wstring application, commandLine, directory;
    };
    std::vector<Start> startAttempts;
    std::vector<Start> starts; // the ones that succeeded
    std::uint32_t payloadExitCode = 0;
    bool waited = false;
    bool exitCodeReadBeforeWait = false;
    int openProcesses = 0;

    std::uint32_t QueryTempPath(std::uint32_t length, wchar_t* buffer) override {
        if (tempQueryFails) {
            return 0;
        }
        const auto size = static_cast<std::uint32_t>(tempPath.size());
        if (size + 1 > length) {
            return size + 1;
        }
        tempPath.copy(buffer, size);
        buffer[size] = L'\0';
        return size;
    }

    bool PathExists(const std::wstring& path) override {
        existenceChecks.push_back(path);
        if (static_cast<int>(existenceChecks.size()) <= existingCandidates) {
            directories.insert(path);
        }
        const bool exists = Exists(path);
        if (candidateAppearsAfterCheck) {
            directories.insert(path);
        }
        return exists;
    }

    std::uint32_t RandomDeviceValue() override {
        ++randomDeviceCalls;
        if (randomDeviceThrows) {
            throw std::runtime_error("random device unavailable");
        }
        return seed;
    }

    std::wstring LoadStringResource(unsigned id, int length) override {
        if (loadStringThrows) {
            throw std::bad_alloc();
        }
        if (id != 111) {
            return {};
        }
        return payloadName.substr(0, static_cast<std::size_t>(length - 1));
    }

    void ShowMessageBox(const std::wstring& text, const std::wstring& caption) override {
        boxes.push_back({text, caption});
        if (messageBoxThrows) {
            throw std::bad_alloc();
        }
    }

    PayloadBytes LoadPayload(unsigned id) override {
        if (payloadLookups.empty()) {
            boxesBeforeExtraction = boxes.size();
        }
        payloadLookups.push_back(id);
        if (payloadMissing || id != 110) {
            return {};
        }
        return {payload.data(), static_cast<std::uint32_t>(payload.size())};
    }

    class Security : public FolderSecurity {};
    std::unique_ptr<FolderSecurity> MakeFolderSecurity() override {
        if (securityFails) {
            return nullptr;
        }
        ++securityMade;
        return std::make_unique<Security>();
    }

    bool MakeDirectory(const std::wstring& path, const FolderSecurity& security) override {
        directoryCalls.push_back(path);
        securityPassedWasOurs = securityPassedWasOurs && dynamic_cast<const Security*>(&security) != nullptr;
        // CreateDirectoryW takes at most 248 characters, so that 8.3 file names fit below MAX_PATH.
        if (path.empty() || (!acceptLongPaths && path.size() > 248) || Exists(path)) {
            return false;
        }
        directories.insert(WithoutTrailingBackslash(path));
        createdDirectories.push_back(path);
        return true;
    }

    class FakeFile : public File {
    public:
        FakeFile(FakePlatform& owner, std::string& content) : owner_(owner), content_(content) {
            ++owner_.openFiles;
        }
        ~FakeFile() override { --owner_.openFiles; }
        bool Write(const void* data, std::uint32_t size, std::uint32_t& written) override {
            ++owner_.writes;
            owner_.writeSource = data;
            const char* bytes = static_cast<const char*>(data);
            switch (owner_.writeMode) {
            case WriteMode::Whole:
                content_.assign(bytes, size);
                written = size;
                return true;
            case WriteMode::Fails:
                written = 0;
                return false;
            case WriteMode::Short:
                content_.assign(bytes, size / 2);
                written = size / 2;
                return true;
            }
            return false;
        }

    private:
        FakePlatform& owner_;
        std::string& content_;
    };

    std::unique_ptr<File> CreatePayloadFile(const std::wstring& path) override {
        fileCalls.push_back(path);
        const std::size_t slash = path.rfind(L'\\');
        const bool parentExists =
            slash != std::wstring::npos && directories.count(path.substr(0, slash)) != 0;
        if (fileCreateFails || path.empty() || path.back() == L'\\' ||
            (!acceptLongPaths && path.size() > 260) || !parentExists || directories.count(path) != 0) {
            return nullptr;
        }
        std::string& content = files[path];
        content.clear();
        return std::make_unique<FakeFile>(*this, content);
    }

    class FakeProcess : public Process {
    public:
        explicit FakeProcess(FakePlatform& owner) : owner_(owner) { ++owner_.openProcesses; }
        ~FakeProcess() override { --owner_.openProcesses; }
        void Wait() override { owner_.waited = true; }
        std::uint32_t ExitCode() override {
            if (!owner_.waited) {
                owner_.exitCodeReadBeforeWait = true;
                return 259; // STILL_ACTIVE
            }
            return owner_.payloadExitCode;
        }

    private:
        FakePlatform& owner_;
    };

    std::unique_ptr<Process> StartProcess(const std::wstring& applicationName, std::wstring& commandLine,
                                          const std::wstring& currentDirectory) override {
        startAttempts.push_back({applicationName, commandLine, currentDirectory});
        if (startFails || applicationName.empty() || currentDirectory.empty() ||
            files.count(applicationName) == 0) {
            return nullptr;
        }
        starts.push_back(startAttempts.back());
        return std::make_unique<FakeProcess>(*this);
    }

    // Folders are kept without a trailing backslash; either spelling names the same folder.
    static std::wstring WithoutTrailingBackslash(const std::wstring& path) {
        return !path.empty() && path.back() == L'\\' ? path.substr(0, path.size() - 1) : path;
    }
    bool Exists(const std::wstring& path) const {
        return directories.count(WithoutTrailingBackslash(path)) != 0 || files.count(path) != 0;
    }
};

} // namespace hatchway::testing
