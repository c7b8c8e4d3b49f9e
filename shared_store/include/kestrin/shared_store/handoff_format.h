#pragma once

// What a hand-off body (a JSON object keyed by "type", from a browser extension, through the
// loopback server or the hand-off host and its queue) must hold to become a download. The app and
// kestrin-handoff-host check it with this one function, so the host never answers ok for a body
// that the program then drops, and both tell the sender the same reason.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

inline constexpr const char* kHandoffNotObject = "Expected a JSON object.";
inline constexpr const char* kHandoffNotWebUrl = "Only HTTP and HTTPS URLs are valid.";
inline constexpr const char* kHandoffNoFormat = "A yt-dlp handoff requires a format selector.";
inline constexpr const char* kHandoffUnsupportedType = "Unsupported handoff type: ";

// The prefix of the reason as the sender is told it (an "error" text of {"ok": false, ...}).
inline constexpr const char* kHandoffErrorPrefix = "FormatException: ";

// Whether the text, trimmed of ASCII white space, is an absolute http or https URL with a host:
// a scheme of either name in any case, "//", a DNS name of ASCII labels (letters, digits, "-"
// and "_", none empty, none starting or ending with "-") or a bracketed IPv6 address, an
// optional port up to 65535, and only characters a URI allows (percent escapes well formed,
// non-ASCII UTF-8 taken as is outside the host).
bool isHandoffWebUrl(std::string_view text);

// The reason the body cannot become a download, nullopt when it can. Values are read as text
// (missing or null: empty; numbers and booleans: their JSON text) and trimmed.
std::optional<std::string> handoffFormatProblem(const nlohmann::json& body);
std::optional<std::string> handoffFormatProblem(const nlohmann::ordered_json& body);

}  // namespace kestrin
