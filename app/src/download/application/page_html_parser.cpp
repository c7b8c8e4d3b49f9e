#include "download/application/page_html_parser.h"

#include <QByteArray>
#include <QSet>
#include <QUrl>

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kestrin {
namespace {

using GumboOutputPtr = std::unique_ptr<GumboOutput, void (*)(GumboOutput*)>;

GumboOutputPtr parseDocument(const QByteArray& utf8) {
  GumboOptions options = kGumboDefaultOptions;
  // A broken page of megabytes would otherwise keep one record per parse error.
  options.max_errors = 0;
  GumboOutput* output =
      gumbo_parse_with_options(&options, utf8.constData(), static_cast<size_t>(utf8.size()));
  return GumboOutputPtr(output, [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
}

bool isElement(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

std::optional<QString> attribute(const GumboNode* element, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&element->v.element.attributes, name);
  if (!a) return std::nullopt;
  return QString::fromUtf8(a->value);
}

// Elements below root in document order. The walk keeps its own stack: a hostile page can nest
// elements deeper than the call stack would survive.
template <class Visit>
void forEachElement(const GumboNode* root, Visit visit) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (isElement(node)) {
      if (node != root) visit(node);
      children = &node->v.element.children;
    } else {
      continue;
    }
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
}

const GumboNode* findBaseElement(const GumboNode* root) {
  const GumboNode* found = nullptr;
  forEachElement(root, [&](const GumboNode* e) {
    if (found || e->v.element.tag != GUMBO_TAG_BASE) return;
    const auto href = attribute(e, "href");
    if (href && !href->trimmed().isEmpty()) found = e;
  });
  return found;
}

QUrl documentBase(const GumboNode* baseElement, const QUrl& address) {
  if (!baseElement) return address;
  const QUrl href(attribute(baseElement, "href")->trimmed(), QUrl::StrictMode);
  if (!href.isValid()) return address;
  const QUrl resolved = href.isRelative() ? address.resolved(href) : href;
  return resolved.isValid() ? resolved : address;
}

// The tree builder looks through the open elements for many tags, so its time grows with the
// square of the nesting depth: a few hundred kilobytes of unclosed <div> would hold the thread
// for minutes. A rough count of open elements finds where the markup nests deeper than any real
// page, and the text is parsed in pieces cut there; the links come out the same, only the
// nesting across a cut is lost.
constexpr int kMaxNestingPerPiece = 512;

bool isOneOf(const QByteArray& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Elements that never stay open, or that the next of their kind closes: they add no depth.
bool addsDepth(const QByteArray& name) {
  return !isOneOf(name, {"area",     "base",    "br",    "col",    "embed", "hr",    "img",      "input",
                         "link",     "meta",    "param", "source", "track", "wbr",   "keygen",   "frame",
                         "basefont", "bgsound", "p",     "li",     "dt",    "dd",    "option",   "optgroup",
                         "tr",       "td",      "th",    "thead",  "tbody", "tfoot", "colgroup", "caption",
                         "rb",       "rt",      "rtc",   "rp",     "head",  "body",  "html",     "a"});
}

bool holdsRawText(const QByteArray& name) {
  return isOneOf(
      name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"});
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Offsets at which pieces start; the first is 0.
std::vector<qsizetype> pieceStarts(const QByteArray& html) {
  const QByteArray text = html.toLower();
  const qsizetype n = text.size();
  std::vector<qsizetype> starts{0};
  int depth = 0;
  qsizetype i = 0;
  while ((i = text.indexOf('<', i)) >= 0 && i + 1 < n) {
    if (text.mid(i, 4) == "<!--") {
      const qsizetype close = text.indexOf("-->", i + 4);
      if (close < 0) break;
      i = close + 3;
      continue;
    }
    const bool endTag = text[i + 1] == '/';
    const qsizetype nameStart = i + (endTag ? 2 : 1);
    if (nameStart >= n || !isAsciiLetter(text[nameStart])) {
      ++i;
      continue;
    }
    qsizetype nameEnd = nameStart;
    while (nameEnd < n && (std::isalnum(static_cast<unsigned char>(text[nameEnd])) || text[nameEnd] == '-' ||
                           text[nameEnd] == ':')) {
      ++nameEnd;
    }
    const QByteArray name = text.mid(nameStart, nameEnd - nameStart);
    qsizetype tagEnd = nameEnd;
    char quote = 0;
    for (; tagEnd < n; ++tagEnd) {
      const char c = text[tagEnd];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (tagEnd >= n) break;
    if (endTag) {
      if (addsDepth(name) && depth > 0) --depth;
    } else if (holdsRawText(name)) {
      const qsizetype close = text.indexOf("</" + name, tagEnd + 1);
      if (close < 0) break;
      i = close;
      continue;
    } else if (addsDepth(name) && text[tagEnd - 1] != '/') {
      if (depth >= kMaxNestingPerPiece) {
        starts.push_back(i);
        depth = 0;
      }
      ++depth;
    }
    i = tagEnd + 1;
  }
  return starts;
}

class CandidateList {
 public:
  explicit CandidateList(QUrl base) : _base(std::move(base)) {}

  bool full() const { return _out.size() >= kMaxGrabCandidates; }

  void add(const std::optional<QString>& value, const char* tag, const std::optional<QString>& poster) {
    if (full() || !value) return;
    const QString text = value->trimmed();
    if (text.isEmpty()) return;
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid()) return;
    QUrl absolute;
    if (!parsed.scheme().isEmpty()) {
      absolute = parsed;
    } else {
      if (!_base.isValid() || _base.isEmpty()) return;
      absolute = _base.resolved(parsed);
      if (!absolute.isValid()) return;
    }
    const QString url = absolute.toString(QUrl::FullyEncoded);
    if (!url.startsWith(QLatin1String("http")) || _seen.contains(url)) return;
    _seen.insert(url);
    std::optional<QString> keptPoster;
    if (poster && !poster->trimmed().isEmpty()) keptPoster = poster->trimmed();
    _out.append(RawGrabCandidate{url, QString::fromLatin1(tag), keptPoster});
  }

  QList<RawGrabCandidate> take() { return std::move(_out); }

 private:
  QUrl _base;
  QSet<QString> _seen;
  QList<RawGrabCandidate> _out;
};

void addMediaWithSources(CandidateList& list, const GumboNode* media, const char* tag,
                         const std::optional<QString>& poster) {
  list.add(attribute(media, "src"), tag, poster);
  forEachElement(media, [&](const GumboNode* e) {
    if (e->v.element.tag == GUMBO_TAG_SOURCE) list.add(attribute(e, "src"), "source", poster);
  });
}

}  // namespace

QList<RawGrabCandidate> parsePageHtml(const QString& html, const QString& baseAddress) {
  const QByteArray utf8 = html.toUtf8();
  const std::vector<qsizetype> starts = pieceStarts(utf8);
  // The trees point into the text they were parsed from, so the texts live as long as they do.
  std::vector<QByteArray> texts;
  std::vector<GumboOutputPtr> pieces;
  for (size_t p = 0; p < starts.size(); ++p) {
    const qsizetype end = p + 1 < starts.size() ? starts[p + 1] : utf8.size();
    texts.push_back(utf8.mid(starts[p], end - starts[p]));
    pieces.push_back(parseDocument(texts.back()));
  }

  const GumboNode* baseElement = nullptr;
  for (const GumboOutputPtr& piece : pieces) {
    if ((baseElement = findBaseElement(piece->document))) break;
  }
  const QUrl address(baseAddress.trimmed(), QUrl::StrictMode);
  CandidateList list(documentBase(baseElement, address.isValid() ? address : QUrl()));

  std::vector<const GumboNode*> anchors, videos, audios, images;
  for (const GumboOutputPtr& piece : pieces) {
    forEachElement(piece->document, [&](const GumboNode* e) {
      switch (e->v.element.tag) {
        case GUMBO_TAG_A:
          anchors.push_back(e);
          break;
        case GUMBO_TAG_VIDEO:
          videos.push_back(e);
          break;
        case GUMBO_TAG_AUDIO:
          audios.push_back(e);
          break;
        case GUMBO_TAG_IMG:
          images.push_back(e);
          break;
        default:
          break;
      }
    });
  }

  for (const GumboNode* a : anchors) list.add(attribute(a, "href"), "a", std::nullopt);
  for (const GumboNode* v : videos) addMediaWithSources(list, v, "video", attribute(v, "poster"));
  for (const GumboNode* a : audios) addMediaWithSources(list, a, "audio", std::nullopt);
  for (const GumboNode* img : images) list.add(attribute(img, "src"), "img", std::nullopt);
  return list.take();
}

QString decodeHtml(QString text) {
  text.replace(QLatin1String("&quot;"), QLatin1String("\""));
  text.replace(QLatin1String("&#39;"), QLatin1String("'"));
  text.replace(QLatin1String("&lt;"), QLatin1String("<"));
  text.replace(QLatin1String("&gt;"), QLatin1String(">"));
  text.replace(QLatin1String("&amp;"), QLatin1String("&"));
  return text;
}

}  // namespace kestrin
