#pragma once

#include <string>

namespace api {

// printf-style formatting into a std::string, for log lines and errors with numeric fields.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace api
