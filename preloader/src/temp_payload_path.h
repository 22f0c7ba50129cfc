// Choosing a fresh payload folder under the user's temporary directory.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>

namespace hatchway {

// The 62 characters folder names are drawn from, in index order.
inline constexpr wchar_t kFolderNameAlphabet[] =
    L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr int kFolderNameLength = 7;
// Longest accepted folder or payload path, counted without a terminating zero.
inline constexpr std::size_t kMaxPathLength = 260;
// Characters of the temporary-path buffer, terminating zero included.
inline constexpr std::uint32_t kTempPathBufferLength = 260;
inline constexpr int kMaxFolderAttempts = 100;

// Engine outputs from this value up are discarded: 4294967292 = 62 * 69273666, so keeping only the
// values below it makes `v % 62` uniform.
inline constexpr std::uint32_t kDrawRejectFrom = 4294967292u;

// Draws a folder name from a 32-bit engine: each character takes the next output below
// kDrawRejectFrom and uses it modulo 62 as the alphabet index.
template <class Engine> std::wstring DrawFolderName(Engine& engine) {
    std::wstring name;
    name.reserve(kFolderNameLength);
    while (name.size() < static_cast<std::size_t>(kFolderNameLength)) {
        const std::uint32_t v = static_cast<std::uint32_t>(engine());
        if (v >= kDrawRejectFrom) {
            continue;
        }
        name.push_back(kFolderNameAlphabet[v % 62u]);
    }
    return name;
}

// A new 7-character name from the calling thread's MT19937 generator. The generator is created and
// seeded with one value of `random` on the first call in each thread; later
// calls continue its sequence.
std::wstring RandomFolderName(RandomSource& random);

// Result codes of MakeTempPayloadPath.
enum PayloadPathResult : int {
    kPayloadPathOk = 1,
    kTempPathDoesNotFit = -1,
    kFolderPathTooLong = -2,
    kPayloadPathTooLong = -3,
};

// Composes "<temporary path><random folder name>\<fileName>" into `payloadPath`, trying up to 100
// names until one names nothing that exists (after 100 the last one is used all the same).
// On kTempPathDoesNotFit and kFolderPathTooLong `payloadPath` is left as it was; on
// kPayloadPathTooLong it holds the over-long path. Creates nothing.
int MakeTempPayloadPath(TempDirectory& temp, RandomSource& random, const wchar_t* fileName,
                        std::wstring& payloadPath);

} // namespace hatchway
