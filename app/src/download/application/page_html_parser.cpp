#include "download/application/page_html_parser.h"

#include <QByteArray>
#include <QSet>
#include <QUrl>

#include <gumbo.h>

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

QUrl documentBase(const GumboNode* root, const QUrl& address) {
  const GumboNode* baseElement = nullptr;
  forEachElement(root, [&](const GumboNode* e) {
    if (baseElement || e->v.element.tag != GUMBO_TAG_BASE) return;
    const auto href = attribute(e, "href");
    if (href && !href->trimmed().isEmpty()) baseElement = e;
  });
  if (!baseElement) return address;
  const QUrl href(attribute(baseElement, "href")->trimmed(), QUrl::StrictMode);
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
  const GumboOutputPtr output = parseDocument(utf8);
  const GumboNode* root = output->document;

  const QUrl address(baseAddress.trimmed(), QUrl::StrictMode);
  CandidateList list(documentBase(root, address.isValid() ? address : QUrl()));

  std::vector<const GumboNode*> anchors, videos, audios, images;
  forEachElement(root, [&](const GumboNode* e) {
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
