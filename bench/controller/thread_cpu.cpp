/*
 * Reads CPU and memory figures from the Linux kernel: /proc/self/task for a view across threads,
 * direct system calls for the calling thread and the process. The CPU times are running totals, so
 * the cost of a stretch of work is the difference between two readings.
 */
#include "thread_cpu.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace kestrin::bench {

namespace {

// A file that cannot be opened reads as empty, which the callers take as no data.
QByteArray readSmallFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

std::chrono::nanoseconds fromTimeval(const timeval& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
}

// schedstat counts nanoseconds on a core; stat only clock ticks (10 ms), the fallback.
std::chrono::nanoseconds taskCpu(const QString& task) {
  const QByteArray sched = readSmallFile(task + QStringLiteral("/schedstat"));
  if (!sched.isEmpty()) {
    bool ok = false;
    // The first field is the time on the core: "123456 789 10" gives 123456 ns.
    const qint64 ns = sched.split(' ').value(0).trimmed().toLongLong(&ok);
    if (ok) return std::chrono::nanoseconds(ns);
  }
  const QByteArray stat = readSmallFile(task + QStringLiteral("/stat"));
  // The name field may hold spaces and parentheses; the fields after it start past the last ')'.
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return std::chrono::nanoseconds(0);
  // Skipping the parenthesis and the space puts field 3 at index 0, so field 14 is at index 11.
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  // After the name: state is field 3 of stat(5), utime 14 and stime 15.
  const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
  const long hz = sysconf(_SC_CLK_TCK);
  return std::chrono::nanoseconds(ticks * (1000000000LL / (hz > 0 ? hz : 100)));
}

}  // namespace

std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& name : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const int tid = name.toInt(&ok);
    if (ok) ids.insert(static_cast<pid_t>(tid));
  }
  return ids;
}

std::map<pid_t, ThreadCpu> readThreadCpu() {
  std::map<pid_t, ThreadCpu> out;
  // A thread may end between the listing and the reads; it then stays in the result with whatever
  // could be read, down to an empty name and zero time.
  for (pid_t tid : threadIds()) {
    const QString task = QStringLiteral("/proc/self/task/%1").arg(tid);
    ThreadCpu t;
    t.name = QString::fromUtf8(readSmallFile(task + QStringLiteral("/comm")).trimmed());
    t.cpu = taskCpu(task);
    out.emplace(tid, t);
  }
  return out;
}

std::chrono::nanoseconds callingThreadCpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return fromTimeval(usage.ru_utime) + fromTimeval(usage.ru_stime);
}

// This id matches the directory names under /proc/self/task, so it can serve as a key into
// readThreadCpu's map.
pid_t callingThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::chrono::nanoseconds processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A high-water mark: it does not fall when memory is released.
long peakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace kestrin::bench
