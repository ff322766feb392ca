/*
 * Runs a batch of renders. planBatch turns the input files and folders into items, each with an
 * output path and any problem found ahead. runBatch then starts this same program once per item as
 * a child process, polls the children, and collects one Outcome per item. Each child's standard
 * error goes to a temporary log and its report to a temporary JSON file; finish reads both back
 * once the child has exited. The shared renderInterrupted flag stops new starts and sends SIGTERM
 * to the running children. Results are printed, and the --report lines written, only after every
 * child has ended.
 */
#include "Batch.h"
#include "Interruption.h"
#include "StagedFile.h"
#include "ToolError.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared here for posix_spawn, so that each child gets this process's environment.
extern char** environ;

namespace lirovan::render
{
    namespace
    {
        // Semicolon-separated, the form juce::File::hasFileExtension takes. Files are picked by
        // extension only, never by their content.
        constexpr const char* audioExtensions = "wav;wave;aif;aiff;flac;ogg;mp3";

        // A name starting with a dot is left out even with an audio extension, so a hidden
        // "._a.wav" lying beside "a.wav" is never rendered.
        bool isAudioName (const juce::File& f)
        {
            return f.hasFileExtension (audioExtensions) && ! f.getFileName().startsWithChar ('.');
        }

        // Maps a path relative to an input folder (or a single file's name) into the output
        // folder, with the suffix placed before the extension. For example, outDir "/o",
        // "sub/a.mp3" and suffix "-x" give "/o/sub/a-x.wav", while "a.flac" keeps ".flac".
        juce::File outputFor (const Options& options, const juce::String& relativePath)
        {
            const juce::File relative = options.outDir.getChildFile (relativePath);
            // getFileExtension includes the dot, so the ".wav" put in its place has the same form.
            auto extension = relative.getFileExtension();
            // The tool writes WAV, AIFF and FLAC only.
            if (relative.hasFileExtension ("ogg;mp3"))
                extension = ".wav";
            return relative.getParentDirectory().getChildFile (relative.getFileNameWithoutExtension() + options.suffix + extension);
        }

        // The result of one item. An item never started because the batch was stopped keeps the
        // state waiting, and it prints as "not run".
        struct Outcome
        {
            enum class State
            {
                waiting,
                done,
                failed,
                interrupted
            } state = State::waiting;
            juce::String message;    // the error, or the warnings (one per line)
            juce::String reportLine; // the file's own report, when it wrote one
            // Wall time from the child's start until it was reaped; 0 for an item failed before
            // starting.
            double seconds = 0.0;
        };

        // A render of one file in a process of its own.
        struct Job
        {
            // Key of the running map, and the value waitpid returns when this child ends.
            pid_t pid = 0;
            // Index into both items and outcomes, which share one order.
            size_t item = 0;
            double started = 0.0;
            // errors receives the child's standard error. report exists only when the batch has a
            // --report, and the child is told to write its report there. Both are
            // juce::TemporaryFile objects, removed when the Job is destroyed, that is, when it is
            // erased from the running map.
            std::unique_ptr<juce::TemporaryFile> errors, report;
        };

        // Seconds on a high-resolution counter; used only for differences between two readings.
        double now() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

        // Spawns one child render. Its arguments are the program path, every forwarded option in
        // the "--name=value" form, then --quiet so that the child draws no bar and prints no
        // summary. Next comes the temporary report path, then "--", so that an input or output
        // name starting with "-" is still read as a file name. A failed spawn throws ToolError,
        // which leaves runJobs and runBatch.
        Job start (const Options& options, const juce::File& program, const BatchItem& item, size_t index)
        {
            Job job;
            job.item = index;
            job.started = now();
            job.errors = std::make_unique<juce::TemporaryFile> (".log");
            if (options.report != juce::File())
                job.report = std::make_unique<juce::TemporaryFile> (".json");

            // Kept as std::string so that argv can point at their mutable buffers. args lives
            // until the function returns, which is after posix_spawn has copied them.
            std::vector<std::string> args { program.getFullPathName().toStdString() };
            for (const auto& a : options.forwarded)
                args.push_back (a.toStdString());
            args.push_back ("--quiet");
            if (job.report != nullptr)
                args.push_back ("--report=" + job.report->getFile().getFullPathName().toStdString());
            args.push_back ("--");
            args.push_back (item.input.getFullPathName().toStdString());
            args.push_back (item.output.getFullPathName().toStdString());

            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            // execve-style argument lists must end with a null pointer.
            argv.push_back (nullptr);

            const auto errorPath = job.errors->getFile().getFullPathName().toStdString();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            // The child reads nothing and its standard output is discarded. Only its standard
            // error is kept, in the log opened with mode 0600 and emptied first.
            posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // posix_spawn returns the error number rather than setting errno, which is why
            // strerror is given failed.
            const int failed = posix_spawn (&job.pid, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy (&actions);
            if (failed != 0)
                throw ToolError ("cannot start " + quoted (program) + ": " + std::strerror (failed));
            return job;
        }

        // Turns a reaped child's wait status and log into an Outcome. Each log line is cut to what
        // follows "lirovan-render: "; a line without that text becomes empty and is dropped. A
        // line that then starts with "warning: " is a warning, and any other line is an error.
        Outcome finish (Job& job, int status)
        {
            Outcome o;
            o.seconds = now() - job.started;

            juce::StringArray errors, warnings;
            for (auto line : juce::StringArray::fromLines (job.errors->getFile().loadFileAsString()))
            {
                line = line.fromFirstOccurrenceOf ("lirovan-render: ", false, false).trim();
                if (line.startsWith ("warning: "))
                    warnings.add (line.fromFirstOccurrenceOf ("warning: ", false, false));
                else if (line.isNotEmpty())
                    errors.add (line);
            }

            // Exit status 0 means done. The warnings are kept one per line for printOutcomes, and
            // the child's report line is read back.
            if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            {
                o.state = Outcome::State::done;
                o.message = warnings.joinIntoString ("\n");
                if (job.report != nullptr)
                    o.reportLine = job.report->getFile().loadFileAsString().trim();
            }
            else if ((WIFEXITED (status) && WEXITSTATUS (status) == 130) || renderInterrupted.load())
            {
                // 130 is the child's own exit status for an interruption. Once the batch itself is
                // interrupted, any other ending also counts as interrupted, including a child
                // ended by the SIGTERM that runJobs sends.
                o.state = Outcome::State::interrupted;
                o.message = "interrupted";
            }
            else
            {
                o.state = Outcome::State::failed;
                // A failure names the child's errors joined by "; "; when there are none, the
                // signal number that ended it; otherwise a generic message.
                o.message = errors.isEmpty() ? (WIFSIGNALED (status) ? "stopped by signal " + juce::String (WTERMSIG (status))
                                                                     : "failed without a message")
                                             : errors.joinIntoString ("; ");
            }
            return o;
        }

        // One bar for the whole batch, by the bytes of the files finished,
        // with the time left at the pace so far.
        void drawProgress (double fraction, size_t finished, size_t total, double elapsed)
        {
            // For example, fraction 0.25 after 60 s fills 7 of the 30 cells (7.5 truncated). The
            // estimate is 60 × 0.75 / 0.25 = 180 s, printed as ", 3:00 left".
            constexpr int width = 30;
            char bar[width + 1];
            for (int i = 0; i < width; ++i)
                bar[i] = i < (int) (fraction * width) ? '#' : '.';
            bar[width] = 0;

            char left[32] = "";
            // No estimate is shown at 0, where the division would be by zero, nor at 1, where
            // nothing is left.
            if (fraction > 0.0 && fraction < 1.0)
            {
                const int seconds = (int) (elapsed * (1.0 - fraction) / fraction);
                std::snprintf (left, sizeof (left), ", %d:%02d left", seconds / 60, seconds % 60);
            }
            // The leading \r redraws the same terminal line on each call; the trailing spaces
            // cover what a longer earlier line left behind.
            std::fprintf (stderr, "\r[%s] %zu/%zu files%s   ", bar, finished, total, left);
            std::fflush (stderr);
        }

        juce::String errorLine (const BatchItem& item, const Outcome& outcome)
        {
            // The var keeps a reference to the object, so it is freed when keep goes out of scope.
            // The second argument of toString keeps the JSON on one line, as JSON Lines needs.
            auto* o = new juce::DynamicObject();
            const juce::var keep (o);
            o->setProperty ("input", item.input.getFullPathName());
            o->setProperty ("output", item.output.getFullPathName());
            o->setProperty ("error", outcome.message);
            return juce::JSON::toString (keep, true);
        }

        // Renders every item, --jobs at once, until all are done or a signal
        // stops them (`stopped` says so); an item with a problem fails
        // without being started.
        std::vector<Outcome> runJobs (const Options& options, const juce::File& program,
                                      const std::vector<BatchItem>& items, double started, bool& stopped)
        {
            // hardware_concurrency may return 0, hence the floor of one job.
            const size_t jobs = options.jobs > 0 ? (size_t) options.jobs : (size_t) std::max (1u, std::thread::hardware_concurrency());
            // The bar is drawn only when standard error is a terminal and the batch is not quiet.
            const bool showProgress = ! options.quiet && isatty (STDERR_FILENO) != 0;

            // Progress weighs each item by its input's size in bytes, with a minimum of 1. An
            // empty or unreadable file therefore still moves the bar, and totalWeight is never 0.
            std::vector<double> weight (items.size());
            double totalWeight = 0.0;
            for (size_t i = 0; i < items.size(); ++i)
                totalWeight += weight[i] = (double) std::max<int64_t> (1, items[i].input.getSize());

            std::vector<Outcome> outcomes (items.size());
            std::map<pid_t, Job> running;
            size_t next = 0, finished = 0;
            double doneWeight = 0.0;
            bool stopping = false;

            // Loops until every item has been started or failed and every child has been reaped,
            // or until a stop leaves no child running.
            while (next < items.size() || ! running.empty())
            {
                // Reacts to the interruption flag once only: every running child gets a single
                // SIGTERM, and no further item starts.
                if (renderInterrupted.load() && ! stopping)
                {
                    // Each job removes its own temporary output as it stops.
                    stopping = true;
                    for (auto& [pid, job] : running)
                        kill (pid, SIGTERM);
                }

                // Fills the free slots up to jobs running children, taking items in plan order.
                while (! stopping && running.size() < jobs && next < items.size())
                {
                    const auto index = next++;
                    const auto& item = items[index];
                    // An item with a problem from planBatch, or one whose output folder cannot be
                    // made, is finished at once as failed without a child, and still counts toward
                    // the progress.
                    if (item.problem.isNotEmpty())
                    {
                        outcomes[index] = { Outcome::State::failed, item.problem, {}, 0.0 };
                        ++finished;
                        doneWeight += weight[index];
                        continue;
                    }
                    if (const auto made = item.output.getParentDirectory().createDirectory(); made.failed())
                    {
                        outcomes[index] = { Outcome::State::failed,
                                            "cannot make the folder " + juce::String (quoted (item.output.getParentDirectory())) + ": " + made.getErrorMessage(),
                                            {},
                                            0.0 };
                        ++finished;
                        doneWeight += weight[index];
                        continue;
                    }
                    // The pid is read before the move, because the Job is moved into the map.
                    auto job = start (options, program, item, index);
                    const auto pid = job.pid;
                    running.emplace (pid, std::move (job));
                }

                // Items never reached stay waiting, and their outcomes keep that state.
                if (stopping && running.empty())
                    break;

                int status = 0;
                // Polls for any child without blocking. A pid not in the map is ignored. When no
                // child has ended, the loop sleeps 20 ms rather than spinning.
                const pid_t pid = waitpid (-1, &status, WNOHANG);
                if (pid > 0 && running.count (pid) != 0)
                {
                    auto& job = running.at (pid);
                    outcomes[job.item] = finish (job, status);
                    doneWeight += weight[job.item];
                    ++finished;
                    running.erase (pid);
                }
                else if (pid <= 0)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                }

                if (showProgress)
                    drawProgress (doneWeight / totalWeight, finished, items.size(), now() - started);
            }

            // Blanks the progress line with 70 spaces, so the per-file lines start on a clean
            // line.
            if (showProgress)
                std::fprintf (stderr, "\r%*s\r", 70, "");
            // Tells runBatch whether a stop happened. outcomes holds one entry per item either
            // way.
            stopped = stopping;
            return outcomes;
        }

        // One line per file; returns the names of the files that failed and
        // counts those done.
        juce::StringArray printOutcomes (const Options& options, const std::vector<BatchItem>& items,
                                         const std::vector<Outcome>& outcomes, size_t& done)
        {
            // A done item prints to standard output unless quiet, and its warnings always go to
            // standard error. A failure always goes to standard error, and the input's file name,
            // without its folder, is added to the list returned. Stopped and never-run items print
            // only when not quiet.
            juce::StringArray failedNames;
            for (size_t i = 0; i < items.size(); ++i)
            {
                const auto& item = items[i];
                const auto& o = outcomes[i];
                const auto name = item.input.getFullPathName().toStdString();
                if (o.state == Outcome::State::done)
                {
                    ++done;
                    if (! options.quiet)
                        std::printf ("lirovan-render: done   %s -> %s (%.1f s)\n", name.c_str(),
                                     item.output.getFullPathName().toRawUTF8(), o.seconds);
                    // finish joined the warnings with newlines; they are split back here and empty
                    // lines are skipped.
                    for (const auto& w : juce::StringArray::fromLines (o.message))
                        if (w.isNotEmpty())
                            std::fprintf (stderr, "lirovan-render: warning: %s: %s\n", name.c_str(), w.toRawUTF8());
                }
                else if (o.state == Outcome::State::failed)
                {
                    failedNames.add (item.input.getFileName());
                    std::fprintf (stderr, "lirovan-render: FAILED %s: %s\n", name.c_str(), o.message.toRawUTF8());
                }
                else if (! options.quiet)
                {
                    std::printf ("lirovan-render: %s %s\n", o.state == Outcome::State::interrupted ? "stopped" : "not run",
                                 name.c_str());
                }
            }
            return failedNames;
        }

        // Each file's own report line, or its error, in the batch's order.
        void writeReport (StagedFile& report, const std::vector<BatchItem>& items, const std::vector<Outcome>& outcomes)
        {
            // The lines follow the plan order, not the order in which the children finished. A
            // done item whose child left a report line gives that line; every other item gives an
            // object with "input", "output" and "error".
            juce::String lines;
            for (size_t i = 0; i < items.size(); ++i)
                lines << (outcomes[i].state == Outcome::State::done && outcomes[i].reportLine.isNotEmpty()
                              ? outcomes[i].reportLine
                              : errorLine (items[i], outcomes[i]))
                      << "\n";
            report.write (lines.toRawUTF8(), lines.getNumBytesAsUTF8());
            report.commit();
        }
    }

    // Folders are searched recursively, following links but not around cycles, and the results are
    // sorted so the batch order does not depend on the file system. A file inside the output
    // folder is skipped, so an output folder placed inside an input folder does not feed its own
    // outputs back in.
    std::vector<BatchItem> planBatch (const Options& options)
    {
        std::vector<BatchItem> items;
        for (const auto& input : options.batchInputs)
        {
            if (input.isDirectory())
            {
                auto found = input.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles);
                found.sort();
                for (const auto& f : found)
                    if (isAudioName (f) && ! f.isAChildOf (options.outDir))
                        items.push_back ({ f, outputFor (options, f.getRelativePathFrom (input)), {} });
            }
            else
            {
                // A file given by name goes straight into the output folder under its own file
                // name, whatever folder it came from. It is taken even without an audio extension.
                items.push_back ({ input, outputFor (options, input.getFileName()), {} });
            }
        }

        // A file named twice, or named and inside a folder given too, is
        // rendered once.
        std::set<std::pair<juce::String, juce::String>> planned;
        // The predicate keeps the first item of each input and output pair: insert fails for a
        // pair already in planned, and that item is removed. Paths are compared as text.
        items.erase (std::remove_if (items.begin(), items.end(),
                                     [&] (const BatchItem& item) {
                                         return ! planned.insert ({ item.input.getFullPathName(), item.output.getFullPathName() }).second;
                                     }),
                     items.end());

        // Every remaining input path is gathered before the loop below, so each output is checked
        // against all the inputs, not only the earlier ones.
        std::set<juce::String> inputs, outputs;
        for (const auto& item : items)
            inputs.insert (item.input.getFullPathName());

        // Only the first problem that applies is kept. outputs gains a path only when that path is
        // not an input. So when "a/x.wav" and "b/x.wav" are given as files and both aim at
        // "outDir/x.wav", the first item keeps the output and the second is refused. An existing
        // output is refused unless --overwrite is given.
        for (auto& item : items)
        {
            const auto out = item.output.getFullPathName();
            if (inputs.count (out) != 0)
                item.problem = "its output " + juce::String (quoted (item.output)) + " would write over an input";
            else if (! outputs.insert (out).second)
                item.problem = "another input has the same output " + juce::String (quoted (item.output));
            else if (item.output.exists() && ! options.overwrite)
                item.problem = juce::String (quoted (item.output)) + " exists (--overwrite replaces it)";
        }
        return items;
    }

    int runBatch (const Options& options, const juce::File& program)
    {
        // Planned and checked before anything is made on disk.
        const auto items = planBatch (options);
        if (items.empty())
            throw ToolError ("no audio files (WAV, AIFF, FLAC, Ogg, MP3) in the inputs given");

        // Made first: the report may be named inside it.
        if (const auto made = options.outDir.createDirectory(); made.failed())
            throw ToolError ("cannot make the folder " + quoted (options.outDir) + ": " + made.getErrorMessage().toStdString());

        // Staged before any child starts, so that a report problem ends the batch before any work
        // is done.
        std::unique_ptr<StagedFile> report;
        if (options.report != juce::File())
            report = std::make_unique<StagedFile> (options.report);

        const double started = now();
        bool stopped = false;
        const auto outcomes = runJobs (options, program, items, started, stopped);
        size_t done = 0;
        const auto failedNames = printOutcomes (options, items, outcomes, done);

        // An interrupted batch exits with 130 without writing its report; printOutcomes has
        // already listed every file.
        if (stopped)
        {
            std::fprintf (stderr, "lirovan-render: interrupted: %zu of %zu files done, the rest stopped\n", done, items.size());
            return 130;
        }

        // Written only after every child has ended, with done and failed items alike.
        if (report != nullptr)
            writeReport (*report, items, outcomes);

        // Any failed item makes the status 1, including one failed by planBatch without being
        // started.
        if (! failedNames.isEmpty())
        {
            std::fprintf (stderr, "lirovan-render: %zu of %zu files failed: %s\n", (size_t) failedNames.size(), items.size(),
                          failedNames.joinIntoString (", ").toRawUTF8());
            return 1;
        }
        if (! options.quiet)
            std::printf ("lirovan-render: %zu files done in %.1f s\n", items.size(), now() - started);
        return 0;
    }
}
