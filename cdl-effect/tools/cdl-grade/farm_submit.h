// A run submitted to a Slurm cluster: the frames split into chunks, one task of a job array (sbatch) for
// each, each task running cdl-grade --skip-existing on its chunk, so that a task run again finishes only
// what is missing. The job script and the tasks' logs are kept in a folder beside the outputs; a run of
// more chunks than the cluster's MaxArraySize is submitted as several arrays. With --wait the job is
// followed to its end and the run ends as a local one would: the frames that failed are named and the
// exit code is that of the first failed frame in frame order.
#pragma once

#include "frame_sequence.h"
#include "grade_options.h"
#include "grade_params.h"

#include <string>
#include <vector>

namespace velmora::cdlgrade {

// The command line of a chunk task, without the tool and its --frames: the run's options with the grade
// in use as numbers (the task reads no ASC CDL file, which may change after submission), and neither
// the farm's options nor --save-cc.
std::vector<std::string> taskArguments(const Options& options, const GradeParams& grade);

// `text` as one word of a POSIX shell, whatever characters it holds.
std::string shellQuoted(const std::string& text);

// A bash script that runs `tool` with `arguments` and the --frames of chunk (its first argument plus
// SLURM_ARRAY_TASK_ID) of `chunks`.
std::string jobScript(const std::string& tool, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& chunks);

// The frames of `jobs` in chunks of `size`, as --frames lists, in frame order.
std::vector<std::string> chunkFrames(const std::vector<FrameJob>& jobs, int size);

// One task's end as `scontrol show job` reports it.
struct TaskEnd {
    std::string state; // COMPLETED, FAILED, CANCELLED, ...
    int exitCode = 0;
    int signal = 0;
};
// The exit code of a task that ended so, as a local run of its chunk would have ended.
int taskExitCode(const TaskEnd& end);

// The records of `scontrol -o show job` for one array of `tasks` tasks: the end of each task that has
// ended, by index; true once every task has ended.
bool arrayEnded(const std::string& records, int tasks, std::vector<TaskEnd>* ends);

// Submits the planned run (checked already, its folders made); the exit code, as for a local run with
// --wait, else 0 once submitted.
int submitToSlurm(const Options& options, const GradeParams& grade, const FramePlan& plan);

} // namespace velmora::cdlgrade
