/*
 * Picks where the payload will go by appending random names to the temporary path until one looks
 * unused, leaving the creation to the caller.
 */
#include "temp_payload_path.h"

#include <optional>
#include <random>

namespace hatchway {

std::wstring RandomFolderName(RandomSource& random) {
    // One engine per thread, seeded once; a random device that throws leaves it unseeded, so the
    // next call tries again.
    thread_local std::optional<std::mt19937> engine;
    if (!engine) {
        engine.emplace(random.RandomDeviceValue());
    }
    return DrawFolderName(*engine);
}

int MakeTempPayloadPath(TempDirectory& temp, RandomSource& random, const wchar_t* fileName,
                        std::wstring& payloadPath) {
    wchar_t buffer[kTempPathBufferLength] = {};
    const std::uint32_t tempLength = temp.QueryTempPath(kTempPathBufferLength, buffer);
    // A buffer too small yields the needed size, terminating zero included: a 260-character path
    // gives 261 and stops here.
    if (tempLength == 0 || tempLength > kTempPathBufferLength) {
        return kTempPathDoesNotFit;
    }
    const std::wstring tempPath(buffer, tempLength);

    std::wstring candidate;
    for (int attempt = 0; attempt < kMaxFolderAttempts; ++attempt) {
        candidate = tempPath + RandomFolderName(random);
        // Names have a fixed 7 characters, so a temporary path of 254 or more fails on the first
        // attempt.
        if (candidate.size() > kMaxPathLength) {
            return kFolderPathTooLong;
        }
        // Only a hint: the later folder creation itself refuses a name taken by then.
        if (!temp.PathExists(candidate)) {
            break;
        }
    }

    payloadPath = candidate + L'\\' + fileName;
    return payloadPath.size() > kMaxPathLength ? kPayloadPathTooLong : kPayloadPathOk;
}

} // namespace hatchway
