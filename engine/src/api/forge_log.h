#pragma once

#include <string>
#include <string_view>

namespace api {

// Writes one engine log line to standard output. The whole line goes out in one write so
// lines from concurrent workers never interleave.
void log_line(std::string_view line);

// Lets tests see the log lines; the hook is called after the line is written.
using LogHook = void (*)(std::string_view line, void* context);
void set_log_hook(LogHook hook, void* context);

// printf-style formatting into a std::string, for log lines with numeric fields.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace api
