/*
 * Collects the media and link addresses of an HTML text in two phases. The text is first parsed
 * piece by piece, and from each tree the raw attribute texts are copied into one shared record, as
 * the trees do not outlive their visit. Only when every piece has been read are the texts
 * resolved, filtered and listed, because the base element may turn up late and the output is
 * grouped by element kind across the whole page. The same piece walk also serves to measure the
 * trees.
 */
#include "download/application/page_html_parser.h"

#include "download/application/page_html_pieces.h"

#include <QByteArray>
#include <QSet>
#include <QUrl>

#include <gumbo.h>

#include <algorithm>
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
  // Destroying with the default options is enough: the parse changed only the error limit, and the
  // allocator is still the default one.
  return GumboOutputPtr(output, [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
}

bool isElement(const GumboNode* node) {
  // Gumbo gives template elements a node type of their own but stores them in the same element
  // member; without the second test, links inside a template would be skipped.
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// An absent attribute gives nullopt, while one written without a value gives an empty text.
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
      // The root itself is not visited, so a walk started at a video sees just what lies inside
      // it.
      if (node != root) visit(node);
      children = &node->v.element.children;
    } else {
      continue;
    }
    // Children go on the stack last to first, so the first one is popped next and its whole
    // subtree is visited before its sibling.
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
}

// A base element with no href, or a blank one, is passed over in favour of a later one. The walk
// cannot stop early, so after a find the remaining visits return at once.
const GumboNode* findBaseElement(const GumboNode* root) {
  const GumboNode* found = nullptr;
  forEachElement(root, [&](const GumboNode* e) {
    if (found || e->v.element.tag != GUMBO_TAG_BASE) return;
    const auto href = attribute(e, "href");
    if (href && !href->trimmed().isEmpty()) found = e;
  });
  return found;
}

// The page address stands in whenever the base text is absent or unusable. A relative base is
// itself resolved first: "../img/" on a page at /a/b.html gives /img/.
QUrl documentBase(const std::optional<QString>& baseHref, const QUrl& address) {
  if (!baseHref) return address;
  const QUrl href(baseHref->trimmed(), QUrl::StrictMode);
  if (!href.isValid()) return address;
  const QUrl resolved = href.isRelative() ? address.resolved(href) : href;
  return resolved.isValid() ? resolved : address;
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
    // Duplicates are compared in absolute, encoded form: on a page at /a/index.html, "b.zip" and
    // "/a/b.zip" are one candidate, and the first keeps its tag and poster.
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

// The link texts of one page as written, in the order they are collected.
struct PageLinkTexts {
  struct Media {
    std::optional<QString> src;
    std::optional<QString> poster;
    std::vector<std::optional<QString>> sources;
  };
  // Taken from the first piece that has a usable base, and applied to the links of all pieces,
  // earlier ones included.
  std::optional<QString> base;
  std::vector<std::optional<QString>> anchors;
  std::vector<Media> videos;
  std::vector<Media> audios;
  std::vector<std::optional<QString>> images;
};

PageLinkTexts::Media mediaOf(const GumboNode* media, bool withPoster) {
  PageLinkTexts::Media m{attribute(media, "src"), withPoster ? attribute(media, "poster") : std::nullopt, {}};
  forEachElement(media, [&](const GumboNode* e) {
    if (e->v.element.tag == GUMBO_TAG_SOURCE) m.sources.push_back(attribute(e, "src"));
  });
  return m;
}

void collectTexts(const GumboNode* root, PageLinkTexts& out) {
  if (!out.base) {
    if (const GumboNode* base = findBaseElement(root)) out.base = attribute(base, "href");
  }
  // A source element counts only through the video or audio around it, so there is no case for it
  // here.
  forEachElement(root, [&](const GumboNode* e) {
    switch (e->v.element.tag) {
      case GUMBO_TAG_A:
        out.anchors.push_back(attribute(e, "href"));
        break;
      case GUMBO_TAG_VIDEO:
        out.videos.push_back(mediaOf(e, true));
        break;
      case GUMBO_TAG_AUDIO:
        out.audios.push_back(mediaOf(e, false));
        break;
      case GUMBO_TAG_IMG:
        out.images.push_back(attribute(e, "src"));
        break;
      default:
        break;
    }
  });
}

// Parses the page piece by piece; each tree lives only while visit looks at it.
template <class Visit>
void forEachPieceTree(const QString& html, Visit visit) {
  const QByteArray utf8 = html.toUtf8();
  const std::vector<qsizetype> starts = pageHtmlPieceStarts(utf8);
  for (size_t p = 0; p < starts.size(); ++p) {
    // With starts 0 and 900 in a text of 1000 bytes, the pieces are 0 to 900 and 900 to 1000.
    const qsizetype end = p + 1 < starts.size() ? starts[p + 1] : utf8.size();
    // The tree points into the text it was parsed from.
    const QByteArray text = utf8.mid(starts[p], end - starts[p]);
    // The temporary owner frees the tree at the end of this statement, so visit must copy what it
    // wants to keep.
    visit(parseDocument(text)->document);
  }
}

// Nested sources get the tag "source" but inherit the poster of their media element.
void addMediaWithSources(CandidateList& list, const PageLinkTexts::Media& media, const char* tag) {
  list.add(media.src, tag, media.poster);
  for (const auto& src : media.sources) list.add(src, "source", media.poster);
}

}  // namespace

QList<RawGrabCandidate> parsePageHtml(const QString& html, const QString& baseAddress) {
  PageLinkTexts texts;
  forEachPieceTree(html, [&](const GumboNode* root) { collectTexts(root, texts); });

  const QUrl address(baseAddress.trimmed(), QUrl::StrictMode);
  CandidateList list(documentBase(texts.base, address.isValid() ? address : QUrl()));
  // The order of these loops also decides who gets the limited places: a page with 500 accepted
  // anchors yields no media or images.
  for (const auto& href : texts.anchors) list.add(href, "a", std::nullopt);
  for (const auto& v : texts.videos) addMediaWithSources(list, v, "video");
  for (const auto& a : texts.audios) addMediaWithSources(list, a, "audio");
  for (const auto& src : texts.images) list.add(src, "img", std::nullopt);
  return list.take();
}

PageTreeShape pageTreeShape(const QString& html) {
  PageTreeShape shape;
  forEachPieceTree(html, [&](const GumboNode* root) {
    ++shape.pieces;
    qsizetype elements = 0;
    // Pairs of node and depth, the document being 0, html 1 and body 2. Order does not matter for
    // a maximum, so children are pushed forwards.
    std::vector<std::pair<const GumboNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
      const auto [node, depth] = stack.back();
      stack.pop_back();
      if (node != root && !isElement(node)) continue;
      const GumboVector& children =
          node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
      if (node != root) ++elements;
      shape.deepest = std::max(shape.deepest, depth);
      for (unsigned i = 0; i < children.length; ++i) {
        stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
      }
    }
    shape.mostElements = std::max(shape.mostElements, elements);
  });
  return shape;
}

// Other entities, such as "&nbsp;", pass through unchanged.
QString decodeHtml(QString text) {
  text.replace(QLatin1String("&quot;"), QLatin1String("\""));
  text.replace(QLatin1String("&#39;"), QLatin1String("'"));
  text.replace(QLatin1String("&lt;"), QLatin1String("<"));
  text.replace(QLatin1String("&gt;"), QLatin1String(">"));
  text.replace(QLatin1String("&amp;"), QLatin1String("&"));
  return text;
}

}  // namespace kestrin
