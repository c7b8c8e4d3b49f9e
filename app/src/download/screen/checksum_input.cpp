/*
 * Sorts the dialog's answer into nothing, invalid or verify, using normalizeHash only as a test
 * and returning the trimmed text itself.
 */
#include "download/screen/checksum_input.h"

#include "download/data/checksum.h"

namespace kestrin {

ChecksumInputDecision checkChecksumInput(const std::optional<QString>& dialogAnswer) {
  if (!dialogAnswer) return {};
  const QString text = dialogAnswer->trimmed();
  if (text.isEmpty()) return {};
  if (!normalizeHash(text)) return {ChecksumInputOutcome::invalid, {}};
  return {ChecksumInputOutcome::verify, text};
}

}  // namespace kestrin
