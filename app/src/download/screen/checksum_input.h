#pragma once

#include <QString>

#include <optional>

namespace kestrin {

// What the verify-checksum dialog's answer leads to.
enum class ChecksumInputOutcome {
  nothing,  // dismissed, or nothing typed
  invalid,  // not an MD5, SHA-1 or SHA-256 digest: a notice, and the download is not touched
  verify,   // hand the text to the controller, which normalises it again
};

struct ChecksumInputDecision {
  ChecksumInputOutcome outcome = ChecksumInputOutcome::nothing;
  QString hash;  // verify only: the text trimmed, inner spaces and case as typed
  friend bool operator==(const ChecksumInputDecision&, const ChecksumInputDecision&) = default;
};

ChecksumInputDecision checkChecksumInput(const std::optional<QString>& dialogAnswer);

}  // namespace kestrin
