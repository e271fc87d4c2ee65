// Many modules at once: frostplay --jobs and --skip-existing. The stand-in
// PC is one per process, so each file plays in a worker process of its own
// (forked from frostplay before anything has played, so each starts as a
// fresh frostplay would), on a fresh PC as in a run of one file after
// another; the summary lines, the report's entries and the exit code come
// out as that run gives them, in the order the files were given.
#pragma once

#include "tools/frostplay/playoptions.h"

namespace frostplay {

// The processors this process may run on (its affinity mask), at least 1.
int CoresAvailable();

// Plays `options.files` headless with up to `options.jobs` workers at a time
// (0: CoresAvailable()), leaving out the files whose outputs exist when
// `options.skipExisting`. SIGINT, SIGTERM or SIGHUP stops every worker (each
// drops the output it was writing), writes the report of the files that
// ended, and gives 128 + the signal's number. Returns the exit code.
int RunJobs(const PlayOptions& options);

}  // namespace frostplay
