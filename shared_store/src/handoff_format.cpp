/*
 * Decides whether a hand-off body has a form the program accepts and, if not, says what is wrong.
 * Both overloads of handoffFormatProblem run one template, which reads fields as trimmed text,
 * picks the rules by type and returns the first problem found, or nullopt. Web addresses go to
 * isHandoffWebUrl, which cuts the text into scheme, user part, host, port and tail and checks each
 * by its own rules. No state is kept between calls.
 */
#include "kestrin/shared_store/handoff_format.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestrin {

namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, so the lambda takes unsigned
  // char; where char is signed, a byte such as 0xC3 would otherwise arrive negative.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Non-ASCII bytes must form well-formed UTF-8 sequences.
bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >> 4 is 0xe, so three.
    // A stray continuation byte such as 0x80 fits no case and gives 0, which is refused, as is a
    // sequence cut off by the end of the text.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += length;
  }
  return true;
}

// Every character is allowed by the test, or a well-formed percent escape where escapes are.
template <class Allowed>
bool onlyOf(std::string_view text, Allowed allowed, bool escapes = true) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && escapes) {
      // The length is tested first, so "%4" at the end of the text fails without an index running
      // past it; "%41" passes.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!allowed(c)) return false;
  }
  return true;
}

// A DNS name of ASCII labels (a browser sends an international name in its ASCII form), or an
// IPv6 address in brackets. Unicode names are left out: whether one survives the name mapping
// of the app's URL reader is not for this check to guess.
bool validHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &address) == 1;
  }
  // A final dot does not count towards the 253 characters a name may have, so 254 pass only with
  // that dot.
  if (host.size() > 254 || (host.size() == 254 && host.back() != '.')) return false;
  if (host.back() == '.') host.remove_suffix(1);
  // The <= makes the loop look at an empty last label too: "a.." has lost one dot above, the label
  // starting at index 2 is empty, and the name is refused.
  for (std::size_t start = 0; start <= host.size();) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '_'; }))
      return false;
    start = end + 1;
  }
  return true;
}

bool validPort(std::string_view port) {
  if (port.empty()) return true;
  // At most five digits reach atoi, so it cannot overflow: 65535 passes, 65536 does not.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
  return std::atoi(std::string(port).c_str()) <= 65535;
}

// '?' is included so that path and query are tested in one pass. '#' is not, so a second '#' in an
// address is refused.
bool isPathChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?' || isNonAscii(c);
}

// A missing or null field reads as empty text, just like a blank one. Values that are not strings
// become their JSON text, so a type of 5 is reported as the unsupported type "5".
template <class J>
std::string textOf(const J& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (it->is_string()) return std::string(trimmed(it->template get_ref<const std::string&>()));
  return std::string(trimmed(it->dump()));
}

template <class J>
std::optional<std::string> problemOf(const J& body) {
  if (!body.is_object()) return kHandoffNotObject;
  const std::string typeAsSent = textOf(body, "type");
  const std::string type = lowered(typeAsSent);
  const auto webUrl = [&](const char* key) -> std::optional<std::string> {
    if (isHandoffWebUrl(textOf(body, key))) return std::nullopt;
    return kHandoffNotWebUrl;
  };
  if (type.empty() || type == "download" || type == "file" || type == "hls") return webUrl("url");
  if (type == "torrent" || type == "magnet") {
    if (textOf(body, "url").rfind("magnet:", 0) == 0) return std::nullopt;
    return webUrl("url");
  }
  if (type == "ytdlp") {
    if (auto problem = webUrl("url")) return problem;
    if (textOf(body, "format").empty()) return kHandoffNoFormat;
    return std::nullopt;
  }
  if (type == "media") {
    if (auto problem = webUrl("videoUrl")) return problem;
    // The program drops a pair whose audio stream is not on the web either.
    if (!textOf(body, "audioUrl").empty()) return webUrl("audioUrl");
    return std::nullopt;
  }
  // The sender's own spelling goes into the message, not the lowered form used for comparing.
  return std::string(kHandoffUnsupportedType) + typeAsSent;
}

}  // namespace

bool isHandoffWebUrl(std::string_view text) {
  text = trimmed(text);
  if (!validUtf8(text)) return false;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text.front())) return false;
  const std::string scheme = lowered(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = rest.substr(authorityEnd);
  // The last '@' ends the user part. userChar does not allow '@', so "a@b@host" is refused.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userChar = [](char c) {
      return isUnreserved(c) || isSubDelim(c) || c == ':' || isNonAscii(c);
    };
    if (!onlyOf(authority.substr(0, at), userChar)) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  const std::size_t portColon = authority.rfind(':');
  // A last colon with a ']' after it belongs to an IPv6 address: "[::1]" is all host, while
  // "[::1]:80" splits into "[::1]" and "80".
  if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  if (!validHost(host) || !validPort(port)) return false;
  const std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) {
    if (!onlyOf(tail.substr(hash + 1), isPathChar)) return false;
    tail = tail.substr(0, hash);
  }
  return onlyOf(tail, isPathChar);
}

std::optional<std::string> handoffFormatProblem(const nlohmann::json& body) { return problemOf(body); }

std::optional<std::string> handoffFormatProblem(const nlohmann::ordered_json& body) {
  return problemOf(body);
}

}  // namespace kestrin
