/*
 * Turns a planned frame run into Slurm job arrays and, on request, waits for them. submitToSlurm
 * drives everything: it cuts the plan's jobs into chunks, writes one job script holding every
 * chunk, submits it through sbatch once per array, then reads scontrol's records until each array
 * has ended. The chunk number ties the steps together: array base plus task index picks the chunk
 * in the script, the frames in plan.jobs and the log to quote. Slurm's states tell when tasks end,
 * while the output files on disk tell which frames were graded.
 */
#include "farm_submit.h"

#include "exit_codes.h"
#include "file_descriptor.h"
#include "number_text.h"
#include "pending_file.h"
#include "progress_line.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

extern char** environ;

namespace velmora::cdlgrade {

namespace fs = std::filesystem;

namespace {

// A finished command: its exit status (or -1 when it could not start), what it printed on stdout and
// on stderr.
struct CommandResult {
    int status = -1;
    std::string out, err;
};

// Runs `argv` (found on PATH) with no shell between, and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of the command; the duplicates made on 1 and 2
    // below do not carry that flag, so they are what it writes to.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.err = std::strerror(errno);
        return result;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.err = std::strerror(errno);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    // From here the descriptors have owners, so the returns below need no closing by hand as the
    // one above did.
    Descriptor outRead(outPipe[0]), outWrite(outPipe[1]), errRead(errPipe[0]), errWrite(errPipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    // With /dev/null as its input, a command that reads stdin gets end of file instead of waiting
    // on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // posix_spawnp takes pointers to non-const char but does not change the strings; they stay
        // valid because argv outlives the call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write ends are closed next, before any reading: a pipe gives end of file once
    // no writer is left, so keeping them open would make the loop below wait forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outWrite.release());
    ::close(errWrite.release());
    // posix_spawnp returns the error number itself and does not report through errno.
    if (spawned != 0) {
        result.err = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    // Both pipes are drained together. Reading one to its end first could block for good if the
    // command filled the other and stopped to wait for room.
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer has gone may report POLLHUP without POLLIN; the read then
            // returns 0 and the pipe is counted as finished.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    into[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // poll skips entries with a negative descriptor. The pipe itself is still
                    // closed by its Descriptor.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    // The child is reaped after its output has ended, and a wait broken off by a signal is taken
    // up again.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported as a shell does it: SIGTERM, 15, gives 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Makes command output fit a one-line message, and turns the "1234\n" that sbatch prints into a
// plain "1234" that can be checked as a number.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// A value of `scontrol -o` output: the word after " key=".
std::string field(const std::string& record, const std::string& key) {
    // The leading space stops a key from matching the tail of a longer one: "JobId" must not be
    // found inside " ArrayJobId=7".
    const std::string marker = " " + key + "=";
    std::size_t at = record.find(marker);
    // The first key of a record has no space before it, so it is looked for separately at position
    // 0.
    if (at == std::string::npos && record.rfind(key + "=", 0) == 0) {
        at = 0;
    } else if (at == std::string::npos) {
        return "";
    } else {
        // Steps over the space, so that in both cases `at` stands on the key and the next line
        // moves it to the value.
        ++at;
    }
    at += key.size() + 1;
    // For the last value find returns npos, and the huge count that results makes substr take the
    // rest. A value with spaces is cut at the first one.
    return record.substr(at, record.find(' ', at) - at);
}

// Task indexes as `scontrol` writes them: "3", "0-9", "2,4-7", with "%N" for a limit on those running.
std::vector<int> taskIndexes(std::string text) {
    // Drops the limit, then reads comma-separated parts: "2,4-7%2" becomes 2, 4, 5, 6, 7. Without
    // a '%' the whole text is kept.
    text = text.substr(0, text.find('%'));
    std::vector<int> indexes;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        const std::size_t dash = part.find('-');
        const auto first = parseInteger<int>(part.substr(0, dash));
        const auto last = dash == std::string::npos ? first : parseInteger<int>(part.substr(dash + 1));
        // A part that does not parse adds nothing: the condition tests both ends before the index
        // is used, so the 0 is a mere placeholder. A reversed range such as "7-4" adds nothing
        // either.
        for (int i = first.value_or(0); first && last && i <= *last; ++i) {
            indexes.push_back(i);
        }
        start = comma + 1;
    }
    return indexes;
}

// Matches whole state names. Anything else, such as PENDING, RUNNING or the empty state of a task
// not yet reported, counts as not ended.
bool endState(const std::string& state) {
    static const std::set<std::string> ends = {"COMPLETED", "FAILED",    "CANCELLED", "TIMEOUT",
                                               "NODE_FAIL", "PREEMPTED", "BOOT_FAIL", "DEADLINE",
                                               "OUT_OF_MEMORY"};
    return ends.count(state) > 0;
}

// MaxArraySize of the cluster (tasks are numbered below it), or Slurm's default when it does not say.
int maxArraySize() {
    const CommandResult config = runCommand({"scontrol", "show", "config"});
    std::size_t at = config.out.find("MaxArraySize");
    if (config.status == 0 && at != std::string::npos) {
        at = config.out.find('=', at);
        const std::size_t end = config.out.find('\n', at);
        std::string value = config.out.substr(at + 1, end - at - 1);
        // The config listing pads its columns with spaces, which have to go before the number is
        // parsed.
        value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
        // A limit of zero must not get through: submitToSlurm advances by this value and would
        // never reach its last chunk.
        if (const auto n = parseInteger<int>(value); n && *n > 0) {
            return *n;
        }
    }
    return 1001;
}

// The link gives the full path of the running executable, so the tasks start the same file. If it
// cannot be read, the bare name is left for the job script's shell to find on PATH.
std::string selfPath() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("cdl-grade") : self.string();
}

// Slurm reads '%' in log names as a pattern; "%%" is one '%'.
std::string slurmName(const std::string& path) {
    std::string name;
    for (const char c : path) {
        name += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return name;
}

// The folder for the job script and the logs: beside the first output, named after the time and the
// submitting process.
std::string logFolder(const FramePlan& plan, std::string* error) {
    // Needs at least one planned job, since front() of an empty list is undefined.
    const fs::path outputs = fs::path(plan.jobs.front().output).parent_path();
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Made absolute because the path is handed to sbatch for the script and the logs and is used
    // again here to read those logs.
    const fs::path folder = fs::absolute(outputs.empty() ? fs::path(".") : outputs) / ".cdl-grade-slurm" /
                            (std::string(stamp) + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        *error = "cannot make the folder " + folder.string() + " for the job's logs: " + ec.message();
        // The empty string is the failure signal; the caller then reports *error.
        return "";
    }
    return folder.string();
}

// A file that cannot be opened reads as empty text, which suits the log of a task that never
// started and so wrote none.
std::string readText(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
            text.append(buffer, n);
        }
        std::fclose(f);
    }
    return text;
}

// Slurm's task indexes restart at 0 in each array while chunks are numbered across the run. With
// 2500 chunks and a limit of 1001, the bases are 0, 1001 and 2002, with 1001, 1001 and 498 tasks.
struct Array {
    std::string id;
    int base = 0;  // its first chunk
    int tasks = 0; // chunks base .. base + tasks - 1
};

} // namespace

std::vector<std::string> taskArguments(const Options& options, const GradeParams& grade) {
    std::vector<std::string> args;
    if (!options.bundle.empty()) {
        std::error_code ec;
        const fs::path bundle = fs::absolute(options.bundle, ec);
        // If the absolute path cannot be formed, the bundle is passed on as the user wrote it.
        args.insert(args.end(), {"--bundle", ec ? options.bundle : bundle.string()});
    }
    // A neutral grade needs no flags. Otherwise each flag is followed by its values as separate
    // words, taken from `grade` and not from the options.
    if (!options.neutral()) {
        for (const auto& [flag, values] : {std::pair{"--slope", &grade.slope}, std::pair{"--offset", &grade.offset},
                                           std::pair{"--power", &grade.power}}) {
            args.push_back(flag);
            for (const double v : *values) {
                args.push_back(formatNumber(v));
            }
        }
        args.insert(args.end(), {"--saturation", formatNumber(grade.saturation)});
    }
    // Passed on only when asked for, so that without it each task picks the depth from its own
    // frames.
    if (options.depth) {
        args.insert(args.end(), {"--depth", depthOptionName(*options.depth)});
    }
    for (const auto& [on, flag] : {std::pair{options.failFast, "--fail-fast"}, std::pair{options.inPlace, "--in-place"},
                                   std::pair{options.timings, "--timings"}, std::pair{options.quiet, "--quiet"},
                                   std::pair{options.allowLoss, "--allow-loss"}}) {
        if (on) {
            args.push_back(flag);
        }
    }
    args.push_back("--skip-existing");
    // Inputs and output may stay relative, because sbatch is given the current folder as --chdir.
    // They are positional, so the output has to come last.
    args.insert(args.end(), options.inputs.begin(), options.inputs.end());
    args.push_back(options.output);
    return args;
}

// Inside single quotes the shell treats nothing as special except the closing quote. An embedded
// quote therefore closes the word, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Empty text still gives a word, ''.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The chunks become a bash array counted from 0 in the order given, so the order of `chunks` must
// match the numbering the submitter uses for its bases.
std::string jobScript(const std::string& tool, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& chunks) {
    std::string script = "#!/bin/bash\n"
                         "# A chunk of a cdl-grade run: task N of the array grades chunk $1 + N.\n"
                         "chunks=(\n";
    for (const std::string& chunk : chunks) {
        script += "  " + shellQuoted(chunk) + "\n";
    }
    // With exec the tool replaces the shell, so its exit code or fatal signal is what Slurm
    // records for the task.
    script += ")\nexec " + shellQuoted(tool);
    for (const std::string& a : arguments) {
        script += " " + shellQuoted(a);
    }
    // Bash evaluates the subscript as arithmetic: base 1001 and task 2 pick chunk 1003. The double
    // quotes keep the frame list one word.
    return script + " --frames \"${chunks[$1 + SLURM_ARRAY_TASK_ID]}\"\n";
}

// The last chunk takes what is left: ten jobs in chunks of four give 4, 4 and 2. `size` must be
// positive, since zero would never advance `start`.
std::vector<std::string> chunkFrames(const std::vector<FrameJob>& jobs, int size) {
    std::vector<std::string> chunks;
    for (std::size_t start = 0; start < jobs.size(); start += static_cast<std::size_t>(size)) {
        std::vector<int> frames;
        for (std::size_t i = start; i < std::min(jobs.size(), start + static_cast<std::size_t>(size)); ++i) {
            frames.push_back(jobs[i].frame.value_or(0));
        }
        chunks.push_back(frameRangeText(frames));
    }
    return chunks;
}

int taskExitCode(const TaskEnd& end) {
    if (end.state == "COMPLETED" && end.exitCode == 0) {
        return kOk;
    }
    // The signal is looked at before the exit code, because a killed task can be reported as
    // "0:9"; that gives 137 here and not a success.
    if (end.signal != 0) {
        return 128 + end.signal;
    }
    if (end.exitCode != 0) {
        return end.exitCode;
    }
    // Neither code nor signal explains the end. 143 is 128 plus SIGTERM, as if the task had been
    // running when it was cancelled; a TIMEOUT reported as "0:0" gets kFarmFailed.
    return end.state == "CANCELLED" ? 143 : kFarmFailed; // cancelled before it started, or lost
}

bool arrayEnded(const std::string& records, int tasks, std::vector<TaskEnd>* ends) {
    // `ends` is rebuilt from these records alone on every call, and has one entry per task even
    // when the records are empty. The caller indexes it without checking its size.
    ends->assign(static_cast<std::size_t>(tasks), TaskEnd{});
    std::vector<bool> seen(static_cast<std::size_t>(tasks));
    bool running = false;
    std::size_t start = 0;
    while (start < records.size()) {
        const std::size_t end = std::min(records.find('\n', start), records.size());
        const std::string record = records.substr(start, end - start);
        start = end + 1;
        const std::string state = field(record, "JobState");
        // Lines without a state, such as blank ones, say nothing about a task.
        if (state.empty()) {
            continue;
        }
        if (!endState(state)) {
            // The scan goes on after a live record, so that tasks already ended are still gathered
            // for the progress count.
            running = true;
            continue;
        }
        const std::string code = field(record, "ExitCode");
        // ExitCode has the form "code:signal", so "1:0" is exit code 1 and "0:15" a task ended by
        // SIGTERM. Without a colon the whole text is the code and the signal is 0.
        const std::size_t colon = code.find(':');
        // One record can stand for many tasks, for instance a range cancelled while it was still
        // pending, so the end is copied to each index listed.
        for (const int index : taskIndexes(field(record, "ArrayTaskId"))) {
            if (index >= 0 && index < tasks) {
                TaskEnd& e = (*ends)[static_cast<std::size_t>(index)];
                e.state = state;
                e.exitCode = parseInteger<int>(code.substr(0, colon)).value_or(0);
                e.signal = colon == std::string::npos ? 0 : parseInteger<int>(code.substr(colon + 1)).value_or(0);
                seen[static_cast<std::size_t>(index)] = true;
            }
        }
    }
    // Having no live record is not enough: an empty reply from a failed scontrol has none either.
    // Each task must have been seen with an end state.
    return !running && std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
}

int submitToSlurm(const Options& options, const GradeParams& grade, const FramePlan& plan) {
    const auto fail = [](int code, const std::string& message) {
        std::fprintf(stderr, "cdl-grade: %s\n", message.c_str());
        return code;
    };
    // Chunks are handed to the tasks as frame numbers, so a job without one could not be named.
    // With this check passed, the value_or(0) fallbacks on `frame` are never used.
    if (options.inputs.size() != 1 ||
        std::any_of(plan.jobs.begin(), plan.jobs.end(), [](const FrameJob& j) { return !j.frame; })) {
        return fail(kUsage, "--farm grades the frames of one input frame pattern, such as in.####.exr");
    }
    std::string error;
    const std::string logs = logFolder(plan, &error);
    if (logs.empty()) {
        return fail(kWriteFailed, error);
    }
    // One script with the complete chunk list serves all the arrays; they differ in the base
    // passed as its first argument.
    const std::vector<std::string> chunks = chunkFrames(plan.jobs, options.chunk);
    const std::string scriptPath = logs + "/job.sh";
    if (!writeFileCompletely(scriptPath, jobScript(selfPath(), taskArguments(options, grade), chunks), &error)) {
        return fail(kWriteFailed, error);
    }
    ::chmod(scriptPath.c_str(), 0755);

    std::vector<Array> arrays;
    const int most = maxArraySize();
    for (int base = 0; base < static_cast<int>(chunks.size()); base += most) {
        Array array{"", base, std::min(most, static_cast<int>(chunks.size()) - base)};
        // The arguments reach sbatch without a shell, so only its own '%' patterns matter. %A is
        // the array's job id and %a the task index; the final report builds the same log names and
        // must change with these.
        std::vector<std::string> sbatch = {"sbatch", "--parsable", "--job-name=cdl-grade",
                                           "--array=0-" + std::to_string(array.tasks - 1),
                                           "--chdir=" + fs::current_path().string(),
                                           "--output=" + slurmName(logs) + "/task-%A_%a.out",
                                           "--error=" + slurmName(logs) + "/task-%A_%a.err"};
        if (!options.partition.empty()) {
            sbatch.push_back("--partition=" + options.partition);
        }
        // What follows the script path goes to the script itself, so the base arrives there as $1.
        sbatch.insert(sbatch.end(), {scriptPath, std::to_string(base)});
        const CommandResult submitted = runCommand(sbatch);
        // --parsable prints the id alone or "id;cluster"; the part before the semicolon is kept.
        array.id = oneLine(submitted.out.substr(0, submitted.out.find(';')));
        // The id is checked even after a successful exit, because scancel, scontrol and the log
        // names all depend on it.
        if (submitted.status != 0 || !parseInteger<long long>(array.id)) {
            // The run is submitted whole or not at all: arrays already accepted are cancelled, so
            // that no part of it goes on after the failure is reported.
            for (const Array& earlier : arrays) {
                runCommand({"scancel", earlier.id});
            }
            return fail(kFarmFailed, "sbatch could not submit the job: " +
                                         oneLine(submitted.err.empty() ? submitted.out : submitted.err));
        }
        arrays.push_back(array);
    }
    std::string ids;
    for (const Array& array : arrays) {
        ids += (ids.empty() ? "" : " ") + array.id;
    }
    std::printf("cdl-grade: submitted Slurm job %s: %zu frames in %zu tasks of up to %d; job script and logs "
                "in %s\n",
                ids.c_str(), plan.jobs.size(), chunks.size(), options.chunk, logs.c_str());
    // Flushed so that the job ids are visible before the wait, even when stdout is a pipe or a
    // file.
    std::fflush(stdout);
    if (!options.wait) {
        return kOk;
    }

    // Followed with scontrol, which sees a task's end at once (sbatch --wait polls every few seconds).
    const auto started = std::chrono::steady_clock::now();
    // An array's entry stays empty until arrayEnded first sizes it. That happens in the first pass
    // of the loop, before the task loop reads it.
    std::vector<std::vector<TaskEnd>> ends(arrays.size());
    std::vector<bool> ended(arrays.size());
    std::size_t framesEnded = 0;
    while (std::find(ended.begin(), ended.end(), false) != ended.end()) {
        std::size_t framesNow = 0;
        for (std::size_t a = 0; a < arrays.size(); ++a) {
            if (!ended[a]) {
                // An ended array is not asked about again, so its last states are kept for the
                // report. If scontrol fails for another reason than an unknown id, the array stays
                // open and is asked about again.
                const CommandResult shown = runCommand({"scontrol", "-o", "show", "job", arrays[a].id});
                // A job no longer known has ended long since; its outputs tell how its tasks went.
                ended[a] = arrayEnded(shown.out, arrays[a].tasks, &ends[a]) ||
                           (shown.status != 0 && shown.err.find("Invalid job id") != std::string::npos);
            }
            for (int t = 0; t < arrays[a].tasks; ++t) {
                // Index in plan.jobs of the task's first frame: base 1001, task 2 and chunks of 10
                // give 10030.
                const std::size_t first = static_cast<std::size_t>(arrays[a].base + t) * options.chunk;
                if (ended[a] || endState(ends[a][static_cast<std::size_t>(t)].state)) {
                    // The last chunk may be short: of 95 frames in tens, chunk 9 starts at 90 and
                    // counts 5. Failed tasks count as well, since this measures frames done with,
                    // not frames graded.
                    framesNow += std::min(plan.jobs.size() - first, static_cast<std::size_t>(options.chunk));
                }
            }
        }
        if (framesNow != framesEnded && !options.quiet) {
            framesEnded = framesNow;
            std::printf("%s\n", progressLineText(static_cast<int>(framesEnded), 0,
                                                 static_cast<int>(plan.jobs.size())).c_str());
            std::fflush(stdout);
        }
        // Tested again so that the run does not sleep once more after its last array has ended.
        if (std::find(ended.begin(), ended.end(), false) != ended.end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // The chunks in frame order: the frames whose output is missing failed, and the task's exit code
    // is that of its first failed frame.
    int code = kOk;
    std::vector<int> failedFrames;
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        for (int t = 0; t < arrays[a].tasks; ++t) {
            const TaskEnd& end = ends[a][static_cast<std::size_t>(t)];
            const std::size_t first = static_cast<std::size_t>(arrays[a].base + t) * options.chunk;
            std::vector<int> missing;
            for (std::size_t i = first; i < std::min(plan.jobs.size(), first + options.chunk); ++i) {
                struct stat info {};
                if (::stat(plan.jobs[i].output.c_str(), &info) != 0) {
                    missing.push_back(plan.jobs[i].frame.value_or(0));
                }
            }
            // An empty state means Slurm had forgotten the job, so the files alone decide.
            // Otherwise the task's own end gives the code.
            const int taskCode = end.state.empty() ? (missing.empty() ? kOk : kFarmFailed) : taskExitCode(end);
            // A task that claims success is still reported when one of its outputs is missing.
            if (taskCode == kOk && missing.empty()) {
                continue;
            }
            const std::string log = logs + "/task-" + arrays[a].id + "_" + std::to_string(t);
            std::fprintf(stderr, "cdl-grade: task %s_%d (frames %s) ended with exit code %d%s%s; its log: %s.err\n",
                         arrays[a].id.c_str(), t, chunks[static_cast<std::size_t>(arrays[a].base + t)].c_str(),
                         taskCode, end.state.empty() || end.state == "FAILED" ? "" : (", " + end.state).c_str(),
                         missing.empty() ? "" : (": not graded " + frameRangeText(missing)).c_str(), log.c_str());
            const std::string said = readText(log + ".err");
            if (!said.empty()) {
                std::fprintf(stderr, "%s%s", said.c_str(), said.back() == '\n' ? "" : "\n");
            }
            // Only missing outputs count as failed frames. A task that failed with all its outputs
            // present adds none here but still sets the exit code.
            failedFrames.insert(failedFrames.end(), missing.begin(), missing.end());
            // The first failure in chunk order fixes the code and later ones leave it alone. A
            // task that ended well but left frames missing counts as kFarmFailed.
            code = code == kOk ? (taskCode == kOk ? kFarmFailed : taskCode) : code;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.quiet) {
        std::printf("cdl-grade: Slurm job %s: %zu of %zu frames graded in %.1f s%s\n", ids.c_str(),
                    plan.jobs.size() - failedFrames.size(), plan.jobs.size(), seconds,
                    failedFrames.empty() ? "" : (", failed: " + frameRangeText(failedFrames)).c_str());
    }
    return code;
}

} // namespace velmora::cdlgrade
