// In-memory stand-ins for the platform interfaces that behave like the Win32 layer on the paths the
// preloader uses and fail on demand where the real system would not: one fake per interface. The
// objects a run makes (files, held folders, processes) are set up and observed through the Shared
// record of their kind, which outlives them. FakeSystem puts every fake together over one file system
// for tests of a whole run.
#pragma once

#include "platform.h"
#include "resource_ids.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace hatchway::testing {

// Folders (kept without a trailing backslash; either spelling names the same folder) and files.
struct FakeFileSystem {
    std::set<std::wstring> directories;
    std::map<std::wstring, std::string> files;

    static std::wstring WithoutTrailingBackslash(const std::wstring& path) {
        return !path.empty() && path.back() == L'\\' ? path.substr(0, path.size() - 1) : path;
    }
    bool Exists(const std::wstring& path) const {
        return directories.count(WithoutTrailingBackslash(path)) != 0 || files.count(path) != 0;
    }
};

class FakeTempDirectory : public TempDirectory {
public:
    explicit FakeTempDirectory(FakeFileSystem& fs) : fs_(fs) {}

    std::wstring tempPath = L"C:\\Users\\tester\\AppData\\Local\\Temp\\";
    bool tempQueryFails = false;
    int existingCandidates = 0;              // the first this many candidates checked exist already
    bool candidateAppearsAfterCheck = false; // another process creates each candidate right after the check
    std::vector<std::wstring> existenceChecks;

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
            fs_.directories.insert(path);
        }
        const bool exists = fs_.Exists(path);
        if (candidateAppearsAfterCheck) {
            fs_.directories.insert(path);
        }
        return exists;
    }

private:
    FakeFileSystem& fs_;
};

class FakeRandomSource : public RandomSource {
public:
    std::uint32_t seed = 5489;
    bool randomDeviceThrows = false;
    int randomDeviceCalls = 0;

    std::uint32_t RandomDeviceValue() override {
        ++randomDeviceCalls;
        if (randomDeviceThrows) {
            throw std::runtime_error("random device unavailable");
        }
        return seed;
    }
};

class FakeResources : public ProgramResources {
public:
    std::wstring payloadName = L"Setup.exe";
    bool loadStringThrows = false;
    std::string payload = std::string("MZ\x90\0 installer bytes", 20);
    bool payloadMissing = false;
    std::vector<unsigned> payloadLookups;
    std::function<void()> onFirstPayloadLookup;

    std::wstring LoadStringResource(unsigned id, int length) override {
        if (loadStringThrows) {
            throw std::bad_alloc();
        }
        if (id != IDS_PAYLOAD_NAME) {
            return {};
        }
        return payloadName.substr(0, static_cast<std::size_t>(length - 1));
    }

    PayloadBytes LoadPayload(unsigned id) override {
        if (payloadLookups.empty() && onFirstPayloadLookup) {
            onFirstPayloadLookup();
        }
        payloadLookups.push_back(id);
        if (payloadMissing || id != IDR_PAYLOAD) {
            return {};
        }
        return {payload.data(), static_cast<std::uint32_t>(payload.size())};
    }
};

class FakeErrorBox : public ErrorBox {
public:
    struct Box {
        std::wstring text, caption;
    };
    std::vector<Box> boxes;
    bool messageBoxThrows = false;

    void ShowMessageBox(const std::wstring& text, const std::wstring& caption) override {
        boxes.push_back({text, caption});
        if (messageBoxThrows) {
            throw std::bad_alloc();
        }
    }
};

// A file created inside a held folder. Every file of a run shares one Shared record.
class FakeFile : public File {
public:
    enum class WriteMode { Whole, Fails, Short };
    struct Shared {
        WriteMode writeMode = WriteMode::Whole;
        bool closeFails = false;
        const void* writeSource = nullptr;
        int writes = 0;
        int open = 0; // files not closed yet
        bool writtenAfterClose = false;
    };

    FakeFile(Shared& shared, std::string& content) : shared_(shared), content_(content) { ++shared_.open; }
    ~FakeFile() override { Release(); }
    FakeFile(const FakeFile&) = delete;
    FakeFile& operator=(const FakeFile&) = delete;

    bool Write(const void* data, std::uint32_t size, std::uint32_t& written) override {
        ++shared_.writes;
        shared_.writtenAfterClose = shared_.writtenAfterClose || !open_;
        shared_.writeSource = data;
        const char* bytes = static_cast<const char*>(data);
        switch (shared_.writeMode) {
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

    bool Close() override {
        const bool wasOpen = open_;
        Release();
        return wasOpen && !shared_.closeFails;
    }

private:
    void Release() {
        if (open_) {
            open_ = false;
            --shared_.open;
        }
    }
    Shared& shared_;
    std::string& content_;
    bool open_ = true;
};

// A folder made and held by FakeFolderMaker. Every held folder of a run shares one Shared record.
class FakeFolder : public Folder {
public:
    struct Shared {
        bool fileCreateFails = false;
        // The final path the system reports for a held folder, from the path it was created by
        // (without its trailing backslash). Unset: "\\?\" and that path, as Windows reports a local
        // folder.
        std::function<std::wstring(const std::wstring&)> finalPathOf;
        std::vector<std::wstring> fileCalls; // the names asked for, relative to their folder
        int count = 0;                       // folders held now
    };

    FakeFolder(FakeFileSystem& fs, Shared& shared, FakeFile::Shared& files, std::wstring path)
        : fs_(fs), shared_(shared), files_(files), path_(std::move(path)) {
        ++shared_.count;
    }
    ~FakeFolder() override { --shared_.count; }
    FakeFolder(const FakeFolder&) = delete;
    FakeFolder& operator=(const FakeFolder&) = delete;

    std::unique_ptr<File> CreateNewFile(const std::wstring& name) override {
        shared_.fileCalls.push_back(name);
        const std::wstring path = path_ + L'\\' + name;
        if (shared_.fileCreateFails || name.empty() || name.find(L'\\') != std::wstring::npos ||
            fs_.Exists(path)) {
            return nullptr;
        }
        std::string& content = fs_.files[path];
        content.clear();
        return std::make_unique<FakeFile>(files_, content);
    }

    std::wstring FinalPath() override {
        return shared_.finalPathOf ? shared_.finalPathOf(path_) : L"\\\\?\\" + path_;
    }

private:
    FakeFileSystem& fs_;
    Shared& shared_;
    FakeFile::Shared& files_;
    std::wstring path_;
};

// Stands in for the system's descriptor with a block of its own, so that each has an address of its
// own to be recognised by.
class FakeFolderSecurity : public FolderSecurity {
public:
    void* Descriptor() const override { return descriptor_.get(); }

private:
    std::unique_ptr<char> descriptor_ = std::make_unique<char>();
};

class FakeFolderMaker : public FolderMaker {
public:
    FakeFolderMaker(FakeFileSystem& fs, FakeFolder::Shared& held, FakeFile::Shared& files)
        : fs_(fs), held_(held), files_(files) {}

    bool securityFails = false;
    int securityMade = 0;
    bool securityPassedWasOurs = true; // every folder was made with a descriptor made here
    bool acceptLongPaths = false;      // the Win32 limits apply unless set
    std::vector<std::wstring> directoryCalls;
    std::vector<std::wstring> createdDirectories;

    std::unique_ptr<FolderSecurity> MakeFolderSecurity() override {
        if (securityFails) {
            return nullptr;
        }
        ++securityMade;
        auto security = std::make_unique<FakeFolderSecurity>();
        descriptorsMade_.push_back(security->Descriptor());
        return security;
    }

    std::unique_ptr<Folder> MakeFolder(const std::wstring& path, const FolderSecurity& security) override {
        directoryCalls.push_back(path);
        securityPassedWasOurs =
            securityPassedWasOurs && std::find(descriptorsMade_.begin(), descriptorsMade_.end(),
                                               security.Descriptor()) != descriptorsMade_.end();
        // CreateDirectoryW takes at most 248 characters, so that 8.3 file names fit below MAX_PATH.
        if (path.empty() || (!acceptLongPaths && path.size() > 248) || fs_.Exists(path)) {
            return nullptr;
        }
        const std::wstring folder = FakeFileSystem::WithoutTrailingBackslash(path);
        fs_.directories.insert(folder);
        createdDirectories.push_back(path);
        return std::make_unique<FakeFolder>(fs_, held_, files_, folder);
    }

private:
    FakeFileSystem& fs_;
    FakeFolder::Shared& held_;
    FakeFile::Shared& files_;
    std::vector<const void*> descriptorsMade_;
};

// A process started by FakeLauncher. Every process of a run shares one Shared record.
class FakeProcess : public Process {
public:
    struct Shared {
        std::uint32_t payloadExitCode = 0;
        bool waited = false;
        bool exitCodeReadBeforeWait = false;
        int open = 0; // processes whose handles are not released yet
    };

    explicit FakeProcess(Shared& shared) : shared_(shared) { ++shared_.open; }
    ~FakeProcess() override { --shared_.open; }
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    void Wait() override { shared_.waited = true; }
    std::uint32_t ExitCode() override {
        if (!shared_.waited) {
            shared_.exitCodeReadBeforeWait = true;
            return 259; // STILL_ACTIVE
        }
        return shared_.payloadExitCode;
    }

private:
    Shared& shared_;
};

class FakeLauncher : public Launcher {
public:
    FakeLauncher(FakeFileSystem& fs, FakeProcess::Shared& processes) : fs_(fs), processes_(processes) {}

    bool startFails = false;
    struct Start {
        std::wstring application, commandLine, directory;
    };
    std::vector<Start> startAttempts;
    std::vector<Start> starts;     // the ones that succeeded
    std::function<void()> onStart; // called when a start succeeds

    // The program must be a file that exists; a "\\?\" prefix names the same file.
    std::unique_ptr<Process> StartProcess(const std::wstring& applicationName, std::wstring& commandLine,
                                          const std::wstring& currentDirectory) override {
        startAttempts.push_back({applicationName, commandLine, currentDirectory});
        const std::wstring local = L"\\\\?\\";
        const std::wstring file = applicationName.compare(0, local.size(), local) == 0
                                      ? applicationName.substr(local.size())
                                      : applicationName;
        if (startFails || applicationName.empty() || currentDirectory.empty() || fs_.files.count(file) == 0) {
            return nullptr;
        }
        starts.push_back(startAttempts.back());
        if (onStart) {
            onStart();
        }
        return std::make_unique<FakeProcess>(processes_);
    }

private:
    FakeFileSystem& fs_;
    FakeProcess::Shared& processes_;
};

// One run's platform: every fake over one file system.
struct FakeSystem {
    FakeFileSystem fs;
    // What the run's files, held folders and processes do and what was done with them.
    FakeFile::Shared files;
    FakeFolder::Shared held;
    FakeProcess::Shared processes;
    FakeTempDirectory temp{fs};
    FakeRandomSource random;
    FakeResources resources;
    FakeErrorBox errors;
    FakeFolderMaker folders{fs, held, files};
    FakeLauncher launcher{fs, processes};
    std::size_t boxesBeforeExtraction = 0; // boxes shown when the payload was first looked up

    FakeSystem() {
        resources.onFirstPayloadLookup = [this] { boxesBeforeExtraction = errors.boxes.size(); };
    }
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    Platform platform() { return {temp, random, resources, errors, folders, launcher}; }
};

} // namespace hatchway::testing
