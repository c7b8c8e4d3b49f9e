#pragma once

#include <sys/types.h>

#include <QString>

#include <chrono>
#include <map>
#include <set>

namespace kestrin::bench {

// CPU time of one thread of this process: its name and time spent on a core (user + system).
struct ThreadCpu {
  QString name;
  std::chrono::nanoseconds cpu{0};
};

// The kernel ids of this process's threads.
std::set<pid_t> threadIds();
// Every thread of this process by kernel id. Read from /proc, so a thread that ended is gone.
std::map<pid_t, ThreadCpu> readThreadCpu();
// The calling thread's CPU time (getrusage RUSAGE_THREAD) and kernel id.
std::chrono::nanoseconds callingThreadCpu();
pid_t callingThreadId();
// CPU time of the whole process, ended threads included.
std::chrono::nanoseconds processCpu();
// The largest resident set so far, in KiB.
long peakRssKib();

}  // namespace kestrin::bench
