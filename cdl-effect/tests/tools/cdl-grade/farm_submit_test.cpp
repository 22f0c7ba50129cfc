// The Slurm side of cdl-grade without a cluster: the task's command line, its quoting through bash, the
// job script, and the reading of scontrol's records. The cluster itself is in slurm_farm_test.py.
#include "farm_submit.h"

#include "exit_codes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace velmora::cdlgrade {
namespace {

// Runs the script from a temporary file and returns its standard output. The environment text goes
// in front of the command as shell assignments, and the trailing 1 becomes the script's $1. The
// file is removed only after the pipe is closed, since bash reads a script while running it.
std::string runBash(const std::string& script, const std::string& environment = "") {
    char path[] = "/tmp/farm_submit_test_XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path) << script;
    std::string out;
    if (std::FILE* p = ::popen((environment + " bash " + path + " 1").c_str(), "r")) {
        char buffer[4096];
        // Appending by count keeps zero bytes, which the quoting test uses as separators.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(p);
    }
    std::filesystem::remove(path);
    return out;
}

// Words that a shell would split, expand or drop if left bare, the empty word among them, and
// percent signs that printf would interpret in a format.
const std::vector<std::string> kAwkward = {"plain", "two words", "it's", "say \"hi\"", "$HOME", "`id`",
                                           "back\\slash", "new\nline", "", "-", "%d%%", "*?[a]"};

TEST(ShellQuoting, EveryCharacterArrivesAsItIs) {
    // printf repeats its format for each argument. No argument can contain a zero byte, so ending
    // each word with one keeps even the newline and the empty word distinct.
    std::string script = "printf '%s\\0'";
    for (const std::string& word : kAwkward) {
        script += " " + shellQuoted(word);
    }
    std::string expected;
    for (const std::string& word : kAwkward) {
        expected += word + '\0';
    }
    EXPECT_EQ(runBash(script + "\n"), expected);
}

// printf stands in for the tool and prints each argument it was given, followed by a bar. Index 2,
// counted from 0, is the third chunk, and the script must add it after the tool's own arguments as
// --frames.
TEST(JobScript, RunsTheToolOnTheChunkOfItsTask) {
    // The chunk is the script's first argument plus the task's index: 1 + 1 here.
    std::vector<std::string> args = {"%s|"};
    args.insert(args.end(), kAwkward.begin(), kAwkward.end());
    const std::string out = runBash(jobScript("printf", args, {"1-10", "11-20", "21-25,27"}), "SLURM_ARRAY_TASK_ID=1");
    std::string expected;
    for (const std::string& word : kAwkward) {
        expected += word + "|";
    }
    EXPECT_EQ(out, expected + "--frames|21-25,27|");
}

TEST(TaskArguments, ReadBackAsTheSameRunWithItsGradeAsNumbers) {
    Options options;
    std::string error;
    ASSERT_TRUE(parseOptions({"--bundle", "b/velmora.ASC-CDL.ofx.bundle", "--cdl", "look.cc", "--farm", "slurm", "--chunk", "7", "--wait", "--partition", "gpu",
                              "--depth", "half", "--fail-fast", "-q", "--save-cc", "s.cc", "--frames", "1-100",
                              "in dir/a.####.exr", "out/"},
                             &options, &error))
        << error;
    GradeParams grade; // as read from the file
    // Values such as 1.0 / 3 and 0.30000000000000004 come back equal only if they are written with
    // enough digits; six would turn the latter into 0.3. The comparison below is exact.
    grade.slope = {0.1, 1.0 / 3, 2e-7};
    grade.offset = {-0.125, 0, 1e-300};
    grade.power = {1.5, 0.7, 3};
    grade.saturation = 0.30000000000000004;
    std::vector<std::string> args = taskArguments(options, grade);
    // Stands for what the job script adds: with 7 frames a chunk, 8-14 is the second chunk of
    // 1-100.
    args.insert(args.end(), {"--frames", "8-14"});
    Options task;
    ASSERT_TRUE(parseOptions(args, &task, &error)) << error;
    EXPECT_EQ(task.grade.values(), grade.values());
    // The grade travels as numbers, so the task needs no CDL file. A task that kept the farm
    // option would ask for another submission instead of rendering.
    EXPECT_TRUE(task.cdlFile.empty());
    EXPECT_TRUE(task.saveCc.empty());
    EXPECT_TRUE(task.farm.empty());
    EXPECT_FALSE(task.wait);
    EXPECT_TRUE(task.skipExisting);
    EXPECT_TRUE(task.failFast);
    EXPECT_TRUE(task.quiet);
    EXPECT_EQ(task.depth, ofxhost::PixelDepth::Half);
    EXPECT_EQ(task.frames, "8-14");
    EXPECT_EQ(task.inputs, options.inputs);
    EXPECT_EQ(task.output, "out/");
    // The relative bundle path is made absolute against the submitting directory.
    EXPECT_EQ(task.bundle, (std::filesystem::current_path() / "b/velmora.ASC-CDL.ofx.bundle").string());

    Options neutral;
    ASSERT_TRUE(parseOptions({"--farm", "slurm", "a.####.exr", "out/"}, &neutral, &error)) << error;
    Options neutralTask;
    ASSERT_TRUE(parseOptions(taskArguments(neutral, GradeParams{}), &neutralTask, &error)) << error;
    EXPECT_TRUE(neutralTask.neutral()); // and says so in its log, as a local run would
}

TEST(Chunks, SplitTheFramesInOrder) {
    std::vector<FrameJob> jobs;
    for (int f : {1, 2, 3, 4, 5, 7, 9, -1}) {
        jobs.push_back({"i", "o", f});
    }
    // Frames keep the order of the jobs, negative ones included. Runs of three and five become
    // ranges, while the pair 4, 5 stays a list.
    EXPECT_EQ(chunkFrames(jobs, 3), (std::vector<std::string>{"1-3", "4,5,7", "9,-1"}));
    EXPECT_EQ(chunkFrames(jobs, 100), (std::vector<std::string>{"1-5,7,9,-1"}));
}

TEST(ArrayRecords, EndOnceEveryTaskHasEnded) {
    const std::string head = "JobId=41 ArrayJobId=40 ";
    // One record can cover several tasks: 2-3 names both, and %2 is Slurm's limit on how many run
    // at once. The path at the end holds a space and text that looks like another state field.
    const std::string pending = "JobId=40 ArrayJobId=40 ArrayTaskId=2-3%2 JobName=cdl-grade JobState=PENDING "
                                "Reason=None ExitCode=0:0 WorkDir=/a b JobState=X\n";
    const std::string ran = head + "ArrayTaskId=0 JobState=COMPLETED Reason=None ExitCode=0:0\n" + head +
                            "ArrayTaskId=1 JobState=FAILED Reason=NonZeroExitCode ExitCode=5:0\n";
    std::vector<TaskEnd> ends;
    EXPECT_FALSE(arrayEnded(ran + pending, 4, &ends));
    EXPECT_FALSE(arrayEnded(ran, 4, &ends)); // tasks 2 and 3 not listed
    // ExitCode is code:signal, so 0:15 gives both task 2 and task 3 signal 15.
    ASSERT_TRUE(arrayEnded(ran + head + "ArrayTaskId=2,3 JobState=CANCELLED Reason=None ExitCode=0:15\n", 4, &ends));
    EXPECT_EQ(ends[1].state, "FAILED");
    EXPECT_EQ(ends[1].exitCode, 5);
    EXPECT_EQ(ends[3].signal, 15);
}

// A signal becomes 128 plus its number, as in a shell: 15 gives 143 and 9 gives 137. A cancelled
// task without a signal still counts as 143, and a lost node or exhausted memory must not pass for
// success because its exit code is 0.
TEST(TaskEnds, GiveTheExitCodeOfALocalRun) {
    const struct {
        TaskEnd end;
        int code;
    } rows[] = {
        {{"COMPLETED", 0, 0}, kOk},       {{"FAILED", 5, 0}, kReadFailed}, {{"CANCELLED", 0, 15}, 143},
        {{"CANCELLED", 0, 0}, 143},       {{"TIMEOUT", 0, 9}, 137},        {{"NODE_FAIL", 0, 0}, kFarmFailed},
        {{"OUT_OF_MEMORY", 0, 0}, kFarmFailed},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(taskExitCode(row.end), row.code) << row.end.state;
    }
}

} // namespace
} // namespace velmora::cdlgrade
