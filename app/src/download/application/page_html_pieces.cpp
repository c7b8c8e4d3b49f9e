#include "download/application/page_html_pieces.h"

#include <QHash>

namespace kestrin {
namespace {

// What the tree builder does with an element, as far as the cut needs to know.
enum Trait : unsigned {
  kVoid = 1u << 0,           // never open
  kDocumentFrame = 1u << 1,  // html, head, body: merged into the one there is, never nested
  kFormatting = 1u << 2,     // kept in the list of formatting elements
  kSpecial = 1u << 3,        // stops the search of an end tag of an ordinary element
  kBoundary = 1u << 4,       // stops the search of an end tag of a special element
  kNoRebuild = 1u << 5,      // its start tag does not re-create closed formatting elements
  kRawText = 1u << 6,        // its content is text up to its own end tag
};

// names: element names separated by single spaces.
void mark(QHash<QByteArray, unsigned>& traits, unsigned trait, const char* names) {
  for (const QByteArray& name : QByteArray(names).split(' ')) traits[name] |= trait;
}

QHash<QByteArray, unsigned> buildTraits() {
  QHash<QByteArray, unsigned> t;
  mark(t, kVoid,
       "area base basefont bgsound br col embed frame hr img image input keygen link meta param source track "
       "wbr");
  mark(t, kDocumentFrame, "html head body");
  mark(t, kFormatting, "a b big code em font i nobr s small strike strong tt u");
  mark(t, kSpecial,
       "address applet area article aside base basefont bgsound blockquote body br button caption center col "
       "colgroup dd details dir div dl dt embed fieldset figcaption figure footer form frame frameset h1 h2 "
       "h3 h4 h5 h6 head header hgroup hr html iframe img input keygen li link listing main marquee menu "
       "meta nav noembed noframes noscript object ol p param plaintext pre script search section select "
       "source style summary table tbody td template textarea tfoot th thead title tr track ul wbr xmp mi mo "
       "mn ms mtext annotation-xml foreignobject desc");
  // Every scope the parser checks for an end tag, joined: a wider boundary only keeps more open.
  mark(t, kBoundary,
       "applet caption html table td th marquee object template mi mo mn ms mtext annotation-xml "
       "foreignobject desc title button ol ul select");
  mark(t, kNoRebuild,
       "address article aside blockquote center details dialog dir div dl fieldset figcaption figure footer "
       "header hgroup main menu nav ol p search section summary ul h1 h2 h3 h4 h5 h6 pre listing form li dd "
       "dt plaintext table hr iframe noembed noscript textarea caption col colgroup tbody td tfoot th thead "
       "tr frame frameset head body html base basefont bgsound link meta noframes script style template "
       "title param source track");
  mark(t, kRawText, "script style textarea title xmp iframe noembed noframes");
  return t;
}

unsigned traitsOf(const QByteArray& name) {
  static const QHash<QByteArray, unsigned> traits = buildTraits();
  return traits.value(name, 0);
}

// What the parser of one piece keeps open, counted so that it is never less: where the parser's
// choice depends on more than this keeps, the element is taken to stay open.
class OpenElements {
 public:
  bool full() const {
    return _stack.size() >= kMaxNestingPerPiece || _formatting >= kMaxFormattingPerPiece ||
           _built >= kMaxElementsPerPiece;
  }

  // Inside foreign content or a select element the parser reads what would be raw text as markup.
  bool rawTextIsText() const { return !holds("svg") && !holds("math") && !holds("select"); }

  void start(const QByteArray& name) {
    const unsigned traits = traitsOf(name);
    if (!(traits & kNoRebuild)) rebuildFormatting();
    if (traits & kDocumentFrame) return;
    ++_built;
    if (traits & kVoid) return;
    closeSameKind(name);
    push(name, traits);
    if (traits & kFormatting) ++_formatting;
  }

  void end(const QByteArray& name) {
    if (name == "br") return start(name);  // the parser reads it as a line break
    const auto at = _at.constFind(name);
    if (at == _at.cend() || at->empty()) return;
    const int subject = at->back();
    const int top = static_cast<int>(_stack.size()) - 1;
    // The form end tag takes out the form alone and leaves what it holds open.
    if (name == "form" && subject != top) return;
    const unsigned traits = traitsOf(name);
    const int boundary = (traits & kSpecial) ? _stack[top].boundaryAt : _stack[top].specialAt;
    if (boundary > subject) return;
    popDownTo(subject);
  }

  void text() { rebuildFormatting(); }

 private:
  struct Entry {
    QByteArray name;
    unsigned traits;
    int boundaryAt;  // index of the nearest boundary element at or below this one, or -1
    int specialAt;   // the same for special elements
  };

  bool holds(const char* name) const {
    const auto at = _at.constFind(QByteArray::fromRawData(name, static_cast<qsizetype>(qstrlen(name))));
    return at != _at.cend() && !at->empty();
  }

  void push(const QByteArray& name, unsigned traits) {
    const int index = static_cast<int>(_stack.size());
    const int boundaryBelow = _stack.empty() ? -1 : _stack.back().boundaryAt;
    const int specialBelow = _stack.empty() ? -1 : _stack.back().specialAt;
    _stack.push_back(Entry{name, traits, (traits & kBoundary) ? index : boundaryBelow,
                           (traits & kSpecial) ? index : specialBelow});
    _at[name].push_back(index);
  }

  // Pops the entry at subject and all above it. The subject leaves the list of formatting
  // elements; formatting elements above it stay listed, closed, and come back before the next
  // content.
  void popDownTo(int subject) {
    for (int i = static_cast<int>(_stack.size()) - 1; i >= subject; --i) {
      Entry& e = _stack[static_cast<size_t>(i)];
      _at[e.name].pop_back();
      if (e.traits & kFormatting) {
        if (i == subject) {
          --_formatting;
        } else {
          _closed.push_back(std::move(e.name));
        }
      }
      _stack.pop_back();
    }
  }

  // A paragraph, list item, definition or option is closed by the next of its kind when nothing
  // that would stop the parser lies between; otherwise it stays counted.
  void closeSameKind(const QByteArray& name) {
    if (_stack.empty()) return;
    const auto at = _at.constFind(name);
    if (at == _at.cend() || at->empty()) return;
    const int subject = at->back();
    const Entry& top = _stack.back();
    if (name == "p") {
      if (top.boundaryAt <= subject) popDownTo(subject);
    } else if (name == "li" || name == "dd" || name == "dt") {
      if (top.specialAt <= subject) popDownTo(subject);
    } else if (name == "option" || name == "a") {
      if (subject == static_cast<int>(_stack.size()) - 1) popDownTo(subject);
    }
  }

  // Before content the parser re-creates every listed formatting element that was closed; each
  // listed one, open or not, is counted as built again, which the parser never exceeds.
  void rebuildFormatting() {
    _built += _formatting;
    for (auto it = _closed.rbegin(); it != _closed.rend(); ++it) push(*it, traitsOf(*it));
    _closed.clear();
  }

  std::vector<Entry> _stack;
  QHash<QByteArray, std::vector<int>> _at;
  std::vector<QByteArray> _closed;
  int _formatting = 0;  // listed formatting elements, open or closed
  qsizetype _built = 0;
};

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The next place of a pattern at or after from; remembers the last answer, so that searching
// the same pattern again from a growing offset reads the text once.
class NextOf {
 public:
  NextOf(const QByteArray& text, const char* pattern) : _text(text), _pattern(pattern) {}
  qsizetype at(qsizetype from) {
    if (_found == kUnknown || (_found >= 0 && _found < from)) _found = _text.indexOf(_pattern, from);
    return _found;
  }

 private:
  static constexpr qsizetype kUnknown = -2;
  const QByteArray& _text;
  const char* _pattern;
  qsizetype _found = kUnknown;
};

// Reads the tags of HTML the way its tokenizer does, as far as where tags start and end goes.
class PieceCutter {
 public:
  explicit PieceCutter(const QByteArray& html) : _text(html.toLower()), _n(_text.size()) {}

  std::vector<qsizetype> run() {
    qsizetype pos = 0;
    while (pos < _n) {
      const qsizetype lt = _text.indexOf('<', pos);
      if (lt < 0) {
        at(pos, [&] { _open.text(); });
        break;
      }
      if (lt > pos) at(pos, [&] { _open.text(); });
      const qsizetype next = readMarkup(lt);
      if (next < 0) break;
      pos = next;
    }
    return std::move(_starts);
  }

 private:
  // Runs one step of the count at a token that starts at offset, cutting there first when the
  // piece is full.
  template <class Step>
  void at(qsizetype offset, Step step) {
    if (_open.full() && offset > _starts.back()) {
      _starts.push_back(offset);
      _open = OpenElements();
    }
    step();
  }

  // Reads what starts with "<" at lt; returns where reading goes on, or -1 when the rest of the
  // text can open nothing more.
  qsizetype readMarkup(qsizetype lt) {
    if (lt + 1 >= _n) return -1;
    const char c = _text[lt + 1];
    if (c == '!') {
      if (_text.mid(lt, 4) == "<!--") return readComment(lt + 4);
      return afterNext('>', lt + 2);  // a doctype or a bogus comment ends at the first '>'
    }
    if (c == '?') return afterNext('>', lt + 2);
    if (c == '/') {
      if (lt + 2 >= _n) return -1;
      if (_text[lt + 2] == '>') return lt + 3;
      if (!isAsciiLetter(_text[lt + 2])) return afterNext('>', lt + 2);
      return readTag(lt, lt + 2, true);
    }
    if (isAsciiLetter(c)) return readTag(lt, lt + 1, false);
    at(lt, [&] { _open.text(); });  // a "<" that opens nothing is text
    return lt + 1;
  }

  qsizetype afterNext(char c, qsizetype from) {
    const qsizetype i = _text.indexOf(c, from);
    return i < 0 ? -1 : i + 1;
  }

  // After "<!--": the comment ends at "-->" or "--!>", or at once with ">" or "->".
  qsizetype readComment(qsizetype from) {
    if (from < _n && _text[from] == '>') return from + 1;
    if (from + 1 < _n && _text[from] == '-' && _text[from + 1] == '>') return from + 2;
    const qsizetype plain = _commentEnd.at(from);
    const qsizetype bang = _commentBangEnd.at(from);
    if (plain < 0 && bang < 0) return -1;
    if (bang < 0 || (plain >= 0 && plain < bang)) return plain + 3;
    return bang + 4;
  }

  qsizetype readTag(qsizetype lt, qsizetype nameStart, bool endTag) {
    qsizetype i = nameStart;
    while (i < _n && !isSpace(_text[i]) && _text[i] != '/' && _text[i] != '>') ++i;
    const QByteArray name = _text.mid(nameStart, i - nameStart);
    const qsizetype tagEnd = endOfAttributes(i);
    if (tagEnd < 0) return -1;  // the tag runs to the end of the text and is dropped
    if (endTag) {
      _open.end(name);
      return tagEnd + 1;
    }
    at(lt, [&] { _open.start(name); });
    if ((traitsOf(name) & kRawText) && _open.rawTextIsText()) {
      const qsizetype close = closingTag(name, tagEnd + 1);
      // Without its end tag the rest is text to the parser; reading it as markup counts more.
      if (close >= 0) {
        _open.end(name);
        return close;
      }
    }
    return tagEnd + 1;
  }

  // From just after a tag name: the offset of the ">" that ends the tag, or -1. A quote opens a
  // value only right after "=".
  qsizetype endOfAttributes(qsizetype i) const {
    while (true) {
      while (i < _n && (isSpace(_text[i]) || _text[i] == '/')) ++i;
      if (i >= _n) return -1;
      if (_text[i] == '>') return i;
      ++i;  // the first character of a name may be anything, "=" included
      while (i < _n && !isSpace(_text[i]) && _text[i] != '/' && _text[i] != '>' && _text[i] != '=') ++i;
      while (i < _n && isSpace(_text[i])) ++i;
      if (i >= _n) return -1;
      if (_text[i] != '=') continue;
      ++i;
      while (i < _n && isSpace(_text[i])) ++i;
      if (i >= _n) return -1;
      const char quote = _text[i];
      if (quote == '"' || quote == '\'') {
        const qsizetype close = _text.indexOf(quote, i + 1);
        if (close < 0) return -1;
        i = close + 1;
      } else {
        while (i < _n && !isSpace(_text[i]) && _text[i] != '>') ++i;
      }
    }
  }

  // The offset just past the end tag of a raw-text element opened before from, or -1.
  qsizetype closingTag(const QByteArray& name, qsizetype from) {
    qsizetype& none = _noCloseFrom[name];
    if (none > 0 && from >= none) return -1;
    const QByteArray pattern = "</" + name;
    for (qsizetype i = _text.indexOf(pattern, from); i >= 0; i = _text.indexOf(pattern, i + 1)) {
      const qsizetype after = i + pattern.size();
      if (after >= _n) break;
      if (isSpace(_text[after]) || _text[after] == '/' || _text[after] == '>') {
        const qsizetype end = endOfAttributes(after);
        return end < 0 ? -1 : end + 1;
      }
    }
    none = from;
    return -1;
  }

  const QByteArray _text;
  const qsizetype _n;
  std::vector<qsizetype> _starts{0};
  OpenElements _open;
  NextOf _commentEnd{_text, "-->"};
  NextOf _commentBangEnd{_text, "--!>"};
  QHash<QByteArray, qsizetype> _noCloseFrom;
};

}  // namespace

std::vector<qsizetype> pageHtmlPieceStarts(const QByteArray& utf8) { return PieceCutter(utf8).run(); }

}  // namespace kestrin
