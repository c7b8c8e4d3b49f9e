#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <thread>

#include "core/process/child_process.h"

namespace kestrin {
namespace {

QStringList splitAll(const QList<QByteArray>& chunks) {
  QStringList lines;
  LineSplitter splitter;
  const auto sink = [&](const QString& line) { lines.append(line); };
  for (const QByteArray& chunk : chunks) splitter.feed(chunk, sink);
  splitter.finish(sink);
  return lines;
}

TEST(LineSplitter, SplitsAtCrLfAndCrLfEvenAcrossChunks) {
  struct Case {
    QList<QByteArray> chunks;
    QStringList expected;
  } cases[] = {
      {{"a\nb\rc\r\nd"}, {"a", "b", "c", "d"}},
      {{"a\r", "\nb"}, {"a", "b"}},
      {{"a\r\r\nb\n\n"}, {"a", "", "b", ""}},
      {{"[download]  10.0%\r[download]  20.0%\r"}, {"[download]  10.0%", "[download]  20.0%"}},
      // Multi-byte characters split between chunks, and malformed bytes replaced.
      {{"caf\xc3", "\xa9\n\xff ok"}, {QString::fromUtf8("caf\xc3\xa9"), QString(QChar(0xFFFD)) + " ok"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitAll(c.chunks), c.expected);
}

TEST(RunChildProcess, StandardInputIsTheNullDeviceUnlessFed) {
  ChildProcessRequest request;
  request.program = QStringLiteral("/bin/cat");
  ChildProcessResult result = runChildProcess(request);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardOutput, QByteArray());

  request.standardInput = QByteArray("line one\nline two\n");
  QStringList lines;
  request.onStandardOutputLine = [&](const QString& line) { lines.append(line); };
  result = runChildProcess(request);
  EXPECT_EQ(result.standardOutput, QByteArray("line one\nline two\n"));
  EXPECT_EQ(lines, (QStringList{"line one", "line two"}));
}

TEST(RunChildProcess, ReportsExitCodesStandardErrorAndMissingPrograms) {
  ChildProcessRequest request;
  request.program = QStringLiteral("/bin/sh");
  request.arguments = {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")};
  QStringList errLines;
  request.onStandardErrorLine = [&](const QString& line) { errLines.append(line); };
  ChildProcessResult result = runChildProcess(request);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.standardOutput, QByteArray("out\n"));
  EXPECT_EQ(errLines, QStringList{"err"});

  request = {};
  request.program = QStringLiteral("/nonexistent/tool");
  result = runChildProcess(request);
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(result.errorText.isEmpty());
}

bool processGone(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const int close = text.lastIndexOf(')');
  return close > 0 && text.mid(close + 2, 1) == "Z";
}

TEST(RunChildProcess, ATimeOutKillsTheWholeProcessGroup) {
  ChildProcessRequest request;
  request.program = QStringLiteral("/bin/sh");
  // The grandchild would outlive its parent if only the parent were killed.
  request.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $!; wait")};
  request.timeout = std::chrono::milliseconds(300);
  const ChildProcessResult result = runChildProcess(request);
  EXPECT_TRUE(result.timedOut);
  const qint64 grandchild = QString::fromUtf8(result.standardOutput).trimmed().toLongLong();
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 100 && !processGone(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(processGone(grandchild));
}

TEST(RunChildProcess, AnInterruptReachesTheChildAsSigint) {
  auto control = std::make_shared<ChildProcessControl>();
  ChildProcessRequest request;
  request.program = QStringLiteral("/bin/sh");
  request.arguments = {QStringLiteral("-c"),
                       QStringLiteral("trap 'exit 7' INT; echo ready; while :; do sleep 0.05; done")};
  request.control = control;
  request.onStandardOutputLine = [&](const QString& line) {
    if (line == QLatin1String("ready")) control->interrupt();
  };
  const ChildProcessResult result = runChildProcess(request);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 7);
}

}  // namespace
}  // namespace kestrin
