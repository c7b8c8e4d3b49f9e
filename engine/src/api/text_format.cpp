/*
 * Formats in two passes: the first measures the text, the second writes it; an empty result or a
 * format error gives an empty string.
 */
#include "api/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace api {

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Each pass uses up its argument list, so the measuring pass gets a copy.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  return out;
}

}  // namespace api
