#pragma once

#include <string>

namespace api {

// Writes one engine log line (the text plus a newline) to standard output in a single write,
// so lines of concurrent threads never interleave.
void log_line(const std::string& line);

}  // namespace api
