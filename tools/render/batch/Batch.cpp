#include "Batch.h"
#include "BatchReport.h"
#include "FileIdentity.h"
#include "Interruption.h"
#include "StopRequests.h"
#include "ToolError.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lirovan::render
{
    namespace
    {
        constexpr const char* audioExtensions = "wav;wave;aif;aiff;flac;ogg;mp3";

        bool isAudioName (const juce::File& f)
        {
            return f.hasFileExtension (audioExtensions) && ! f.getFileName().startsWithChar ('.');
        }

        juce::File outputFor (const Options& options, const juce::String& relativePath)
        {
            const juce::File relative = options.outDir.getChildFile (relativePath);
            auto extension = relative.getFileExtension();
            // The tool writes WAV, AIFF and FLAC only.
            if (relative.hasFileExtension ("ogg;mp3"))
                extension = ".wav";
            return relative.getParentDirectory().getChildFile (relative.getFileNameWithoutExtension() + options.suffix + extension);
        }

        struct Outcome
        {
            enum class State
            {
                waiting,
                done,
                skipped,
                failed,
                interrupted
            } state = State::waiting;
            juce::String message;    // the error, or the warnings (one per line)
            juce::String reportLine; // the file's own report, when it wrote one
            double seconds = 0.0;
            bool usage = false; // the job found the command line wrong
        };

        // A render of one file in a process of its own.
        struct Job
        {
            pid_t pid = 0;
            size_t item = 0;
            double started = 0.0;
            std::unique_ptr<juce::TemporaryFile> errors, report;
        };

        double now() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

        Job start (const Options& options, const juce::File& program, const BatchItem& item, size_t index)
        {
            Job job;
            job.item = index;
            job.started = now();
            job.errors = std::make_unique<juce::TemporaryFile> (".log");
            if (options.report != juce::File())
                job.report = std::make_unique<juce::TemporaryFile> (".json");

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
            argv.push_back (nullptr);

            const auto errorPath = job.errors->getFile().getFullPathName().toStdString();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Each job starts with nothing held, whatever this process holds.
            posix_spawnattr_t attributes;
            posix_spawnattr_init (&attributes);
            sigset_t none;
            sigemptyset (&none);
            posix_spawnattr_setsigmask (&attributes, &none);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);
            const int failed = posix_spawn (&job.pid, argv[0], &actions, &attributes, argv.data(), environ);
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
            if (failed != 0)
                throw ToolError ("cannot start " + quoted (program) + ": " + std::strerror (failed));
            return job;
        }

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

            if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            {
                o.state = Outcome::State::done;
                o.message = warnings.joinIntoString ("\n");
                if (job.report != nullptr)
                    o.reportLine = job.report->getFile().loadFileAsString().trim();
            }
            else if ((WIFEXITED (status) && WEXITSTATUS (status) == 130) || renderInterrupted.load())
            {
                o.state = Outcome::State::interrupted;
                o.message = "interrupted";
            }
            else
            {
                o.state = Outcome::State::failed;
                o.usage = WIFEXITED (status) && WEXITSTATUS (status) == 2;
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
            constexpr int width = 30;
            char bar[width + 1];
            for (int i = 0; i < width; ++i)
                bar[i] = i < (int) (fraction * width) ? '#' : '.';
            bar[width] = 0;

            char left[32] = "";
            if (fraction > 0.0 && fraction < 1.0)
            {
                const int seconds = (int) (elapsed * (1.0 - fraction) / fraction);
                std::snprintf (left, sizeof (left), ", %d:%02d left", seconds / 60, seconds % 60);
            }
            std::fprintf (stderr, "\r[%s] %zu/%zu files%s   ", bar, finished, total, left);
            std::fflush (stderr);
        }

        // The file's own report line when it was rendered; else its error.
        juce::String reportLineOf (const BatchItem& item, const Outcome& outcome)
        {
            if (outcome.state == Outcome::State::done && outcome.reportLine.isNotEmpty())
                return outcome.reportLine;

            auto* o = new juce::DynamicObject();
            const juce::var keep (o);
            o->setProperty ("input", item.input.getFullPathName());
            o->setProperty ("output", item.output.getFullPathName());
            o->setProperty ("error", outcome.message);
            return juce::JSON::toString (keep, true);
        }

        // The report is an output like the others: never an input or
        // another output, replaced only with --overwrite; with
        // --skip-existing a report already there is continued.
        std::unique_ptr<BatchReport> openReport (const Options& options, const std::vector<BatchItem>& items)
        {
            const auto& target = options.report;
            const auto identity = identityOf (target);
            for (const auto& item : items)
            {
                if (identityOf (item.input) == identity)
                    throw ToolError ("the report would overwrite the input " + quoted (item.input));
                if (identityOf (item.output) == identity)
                    throw ToolError (quoted (target) + " is named for the report and an output");
            }

            if (target.isDirectory())
                throw ToolError (quoted (target) + " is a folder");
            struct stat info
            {};
            if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
                throw ToolError (quoted (target) + " exists and is not a regular file (a pipe or a device); name a regular file");
            if (isWriteProtected (target) && ! options.overwrite)
                throw ToolError (quoted (target) + " exists and is write-protected (--overwrite replaces it)");
            if (target.exists() && ! options.overwrite && ! options.skipExisting)
                throw ToolError (quoted (target) + " exists (--overwrite replaces it, --skip-existing adds to it)");
            if (! target.getParentDirectory().isDirectory())
                throw ToolError ("the folder of " + quoted (target) + " does not exist");

            if (isWriteProtected (target))
                target.setReadOnly (false);
            return std::make_unique<BatchReport> (target, options.skipExisting);
        }

        // What a job killed in the middle leaves: the hidden temporary
        // files beside its output, named after it.
        void removeLeftoversOf (const juce::File& output)
        {
            const auto stem = "." + output.getFileNameWithoutExtension() + "_temp";
            for (const auto& f : output.getParentDirectory().findChildFiles (juce::File::findFiles, false, stem + "*"))
                f.deleteFile();
        }

        // Renders every item, --jobs at once, until all are done or a signal
        // stops them (`stopped` says so), each file's report line written as
        // it finishes; an item with a problem fails, and one whose output is
        // left, is skipped, without being started. A job still running
        // `graceSeconds` after the stop, or at a second stop, is killed.
        std::vector<Outcome> runJobs (const Options& options, const juce::File& program, const std::vector<BatchItem>& items,
                                      BatchReport* report, double graceSeconds, double started, bool& stopped, bool& reportFailed)
        {
            const size_t jobs = options.jobs > 0 ? (size_t) options.jobs : (size_t) std::max (1u, std::thread::hardware_concurrency());
            const bool showProgress = ! options.quiet && isatty (STDERR_FILENO) != 0;

            std::vector<double> weight (items.size());
            double totalWeight = 0.0;
            for (size_t i = 0; i < items.size(); ++i)
                totalWeight += weight[i] = (double) std::max<int64_t> (1, items[i].input.getSize());

            std::vector<Outcome> outcomes (items.size());
            std::map<pid_t, Job> running;
            size_t next = 0, finished = 0;
            double doneWeight = 0.0;
            bool stopping = false, killed = false;
            double killAt = 0.0;

            const auto settle = [&] (size_t index, Outcome outcome) {
                // A skipped file's line is the one the run that made it wrote.
                if (report != nullptr && (outcome.state == Outcome::State::done || outcome.state == Outcome::State::failed))
                    reportFailed |= ! report->add (reportLineOf (items[index], outcome));
                outcomes[index] = std::move (outcome);
                doneWeight += weight[index];
                ++finished;
            };

            while (next < items.size() || ! running.empty())
            {
                if (renderInterrupted.load() && ! stopping)
                {
                    // Each job removes its own temporary output as it stops; a
                    // job stopped (^Z) must go on to hear it.
                    stopping = true;
                    killAt = now() + graceSeconds;
                    for (auto& [pid, job] : running)
                    {
                        kill (pid, SIGTERM);
                        kill (pid, SIGCONT);
                    }
                }

                // A second stop, or a job deaf to the first: every job ends now.
                if (stopping && ! killed && (stopRequests.load() > 1 || now() >= killAt))
                {
                    killed = true;
                    for (auto& [pid, job] : running)
                        kill (pid, SIGKILL);
                }

                while (! stopping && running.size() < jobs && next < items.size())
                {
                    const auto index = next++;
                    const auto& item = items[index];
                    if (item.skip)
                        settle (index, { Outcome::State::skipped, {}, {}, 0.0 });
                    else if (item.problem.isNotEmpty())
                        settle (index, { Outcome::State::failed, item.problem, {}, 0.0 });
                    else if (const auto made = item.output.getParentDirectory().createDirectory(); made.failed())
                        settle (index, { Outcome::State::failed, "cannot make the folder " + juce::String (quoted (item.output.getParentDirectory())) + ": " + made.getErrorMessage(), {}, 0.0 });
                    else
                    {
                        auto job = start (options, program, item, index);
                        const auto pid = job.pid;
                        running.emplace (pid, std::move (job));
                    }
                }

                if (stopping && running.empty())
                    break;

                int status = 0;
                const pid_t pid = waitpid (-1, &status, WNOHANG);
                if (pid > 0 && running.count (pid) != 0)
                {
                    auto& job = running.at (pid);
                    // A job killed had no time to remove what it was writing.
                    if (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL)
                        removeLeftoversOf (items[job.item].output);
                    settle (job.item, finish (job, status));
                    running.erase (pid);
                }
                else if (pid <= 0)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                }

                if (showProgress)
                    drawProgress (doneWeight / totalWeight, finished, items.size(), now() - started);
            }

            if (showProgress)
                std::fprintf (stderr, "\r%*s\r", 70, "");
            stopped = stopping;
            return outcomes;
        }

        // One line per file; returns the names of the files that failed
        // (by their path below the folder given) and counts those done and
        // skipped, and whether a job found the command line wrong.
        juce::StringArray printOutcomes (const Options& options, const std::vector<BatchItem>& items,
                                         const std::vector<Outcome>& outcomes, size_t& done, size_t& skipped, bool& usageFailed)
        {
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
                    for (const auto& w : juce::StringArray::fromLines (o.message))
                        if (w.isNotEmpty())
                            std::fprintf (stderr, "lirovan-render: warning: %s: %s\n", name.c_str(), w.toRawUTF8());
                }
                else if (o.state == Outcome::State::skipped)
                {
                    ++skipped;
                    if (! options.quiet)
                        std::printf ("lirovan-render: skipped %s (%s exists)\n", name.c_str(), item.output.getFullPathName().toRawUTF8());
                }
                else if (o.state == Outcome::State::failed)
                {
                    failedNames.add (item.shownName);
                    usageFailed |= o.usage;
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
    }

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
                    {
                        const auto below = f.getRelativePathFrom (input);
                        items.push_back ({ f, outputFor (options, below), {}, below });
                    }
            }
            else
            {
                items.push_back ({ input, outputFor (options, input.getFileName()), {}, input.getFileName() });
            }
        }

        // Each file once, however it is reached: named twice, named and
        // inside a folder given too, or through a link.
        std::set<FileIdentity> inputs;
        items.erase (std::remove_if (items.begin(), items.end(),
                                     [&] (const BatchItem& item) { return ! inputs.insert (identityOf (item.input)).second; }),
                     items.end());

        std::set<FileIdentity> outputs;
        for (auto& item : items)
        {
            const auto out = identityOf (item.output);
            if (inputs.count (out) != 0)
                item.problem = "its output " + juce::String (quoted (item.output)) + " would write over an input";
            else if (! outputs.insert (out).second)
                item.problem = "another input has the same output " + juce::String (quoted (item.output));
            else if (item.output.exists() && options.skipExisting)
                item.skip = true;
            else if (item.output.exists() && ! options.overwrite)
                item.problem = juce::String (quoted (item.output)) + " exists (--overwrite replaces it, --skip-existing leaves it)";
        }
        return items;
    }

    int runBatch (const Options& options, const juce::File& program, double graceSeconds)
    {
        const auto items = planBatch (options);
        if (items.empty())
            throw ToolError ("no audio files (WAV, AIFF, FLAC, Ogg, MP3) in the inputs given");

        // Made first: the report may be named inside it.
        if (const auto made = options.outDir.createDirectory(); made.failed())
            throw ToolError ("cannot make the folder " + quoted (options.outDir) + ": " + made.getErrorMessage().toStdString());

        std::unique_ptr<BatchReport> report;
        if (options.report != juce::File())
            report = openReport (options, items);

        const double started = now();
        bool stopped = false, reportFailed = false;
        const auto outcomes = runJobs (options, program, items, report.get(), graceSeconds, started, stopped, reportFailed);
        size_t done = 0, skipped = 0;
        bool usageFailed = false;
        const auto failedNames = printOutcomes (options, items, outcomes, done, skipped, usageFailed);

        if (stopped)
        {
            std::fprintf (stderr, "lirovan-render: interrupted: %zu of %zu files done, the rest stopped\n", done, items.size());
            return 130;
        }

        if (reportFailed)
            std::fprintf (stderr, "lirovan-render: writing the report %s failed\n", quoted (options.report).c_str());

        if (! failedNames.isEmpty())
        {
            std::fprintf (stderr, "lirovan-render: %zu of %zu files failed: %s\n", (size_t) failedNames.size(), items.size(),
                          failedNames.joinIntoString (", ").toRawUTF8());
            return usageFailed ? 2 : 1;
        }
        if (! options.quiet)
        {
            if (skipped > 0)
                std::printf ("lirovan-render: %zu files done, %zu skipped (their outputs exist), in %.1f s\n", done, skipped,
                             now() - started);
            else
                std::printf ("lirovan-render: %zu files done in %.1f s\n", items.size(), now() - started);
        }
        return reportFailed ? 1 : 0;
    }
}
