// Reads ASC CDL files of the largest size the tool takes, each the worst case of one kind of content:
// a correction of millions of unknown elements, a collection of hundreds of thousands of ids, and a
// decision list that refers to each of them. Each read is timed against the one-second target.
//
// usage: cdl-file-bench [scratch folder]
#include "cdl_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using velmora::cdlgrade::kMaxCdlFileBytes;

// `head`, then `unit(i)` for i = 0, 1, ... while the file stays within the limit, then `tail`.
std::string fill(const std::string& head, const std::string& tail, std::string (*unit)(std::size_t)) {
    std::string text = head;
    for (std::size_t i = 0;; ++i) {
        const std::string u = unit(i);
        if (text.size() + u.size() + tail.size() > kMaxCdlFileBytes) {
            break;
        }
        text += u;
    }
    return text + tail;
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "cdl-file-bench";
    fs::create_directories(folder);
    struct Case {
        const char* what;
        const char* name;
        const char* id;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"correction of unknown elements", "unknown.cc", "",
         fill("<ColorCorrection id=\"a\">\n<SOPNode><Slope>1 1 1</Slope><Offset>0 0 0</Offset>"
              "<Power>1 1 1</Power></SOPNode>\n",
              "</ColorCorrection>\n", [](std::size_t) { return std::string("<x/>\n"); })},
        {"collection of ids, the last chosen", "ids.ccc", "",
         fill("<ColorCorrectionCollection>\n", "</ColorCorrectionCollection>\n",
              [](std::size_t i) { return "<ColorCorrection id=\"s" + std::to_string(i) + "\"/>\n"; })},
        {"decision list of references", "refs.cdl", "1",
         fill("<ColorDecisionList>\n", "</ColorDecisionList>\n", [](std::size_t i) {
             const std::string id = "s" + std::to_string(i);
             return "<ColorDecision><ColorCorrection id=\"" + id + "\"/><ColorCorrectionRef ref=\"" + id +
                    "\"/></ColorDecision>\n";
         })},
    };
    constexpr double kTargetSeconds = 1.0;
    bool met = true;
    for (const Case& c : cases) {
        const fs::path path = folder / c.name;
        std::ofstream(path, std::ios::binary) << c.text;
        std::string id = c.id;
        if (std::string(c.name) == "ids.ccc") {
            id = std::to_string(c.text.size() / 32); // an index near the end
        }
        velmora::cdlgrade::CdlCorrection correction;
        std::string error;
        std::vector<std::string> warnings;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = velmora::cdlgrade::readCdlFile(path.string(), id, &correction, &error, &warnings);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        met = met && seconds <= kTargetSeconds;
        std::printf("cdl file %-36s %5.1f MiB  %.3f s  (%.2f of the %.0f s target)%s%s\n", c.what,
                    c.text.size() / 1048576.0, seconds, seconds / kTargetSeconds, kTargetSeconds,
                    ok ? "" : "  failed: ", ok ? "" : error.c_str());
        fs::remove(path);
    }
    return met ? 0 : 1;
}
