#include "app/utils/rich_text.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace rich_text {

namespace {

enum class Kind {
  keep,        // kept as it is, without attributes
  nest,        // kept while the nesting allows
  lineBreak,   // <br>
  rowEnd,      // </tr>: a line of its own
  cell,        // <td>, <th>: apart from the next
  block,       // </div> and the like: a line of its own
  skipInside,  // <script>, <style>: dropped with their content
  drop,        // dropped, text kept
};

Kind kindOf(const QString& name) {
  static const QStringList keep = {"p", "h1", "h2", "h3", "h4", "h5", "h6"};
  static const QStringList nest = {"ul", "ol", "li", "b", "strong", "i", "em", "u"};
  static const QStringList block = {"div", "table", "blockquote", "section", "article", "pre"};
  if (keep.contains(name)) return Kind::keep;
  if (nest.contains(name)) return Kind::nest;
  if (name == "br") return Kind::lineBreak;
  if (name == "tr") return Kind::rowEnd;
  if (name == "td" || name == "th") return Kind::cell;
  if (block.contains(name)) return Kind::block;
  if (name == "script" || name == "style" || name == "title" || name == "head") return Kind::skipInside;
  return Kind::drop;
}

// Walks the HTML once, tags and text apart; the text is taken as it is written (its entities
// stay entities, which the layout reads as one character each).
class Sanitiser {
 public:
  Sanitiser(int maxChars, bool plain) : maxChars_(maxChars), plain_(plain) {}

  ScreenText run(const QString& in) {
    const qsizetype n = in.size();
    qsizetype i = 0;
    while (i < n && !full()) {
      const QChar c = in[i];
      if (c != '<') {
        const qsizetype next = in.indexOf('<', i);
        const qsizetype end = next < 0 ? n : next;
        if (skipping_.isEmpty()) addText(in.mid(i, end - i));
        i = end;
        continue;
      }
      if (in.mid(i, 4) == QLatin1String("<!--")) {
        const qsizetype close = in.indexOf(QLatin1String("-->"), i + 4);
        i = close < 0 ? n : close + 3;
        continue;
      }
      const qsizetype close = in.indexOf('>', i + 1);
      if (close < 0) {  // a lone "<" is text
        if (skipping_.isEmpty()) addText(QStringLiteral("&lt;"), 1);
        ++i;
        continue;
      }
      tag(in.mid(i + 1, close - i - 1));
      i = close + 1;
    }
    if (full()) cut_ = true;
    if (cut_) addRaw(plain_ ? QStringLiteral("…") : QStringLiteral("…"));
    // Whatever is still open is closed, innermost first.
    if (!plain_)
      for (auto it = open_.rbegin(); it != open_.rend(); ++it) out_ += "</" + *it + ">";
    return {out_, cut_};
  }

 private:
  bool full() const { return maxChars_ > 0 && chars_ >= maxChars_; }

  void tag(const QString& inside) {
    QString body = inside.trimmed();
    const bool closing = body.startsWith('/');
    if (closing) body = body.mid(1).trimmed();
    qsizetype nameEnd = 0;
    while (nameEnd < body.size() && (body[nameEnd].isLetterOrNumber())) ++nameEnd;
    const QString name = body.left(nameEnd).toLower();
    if (name.isEmpty()) return;  // "<!DOCTYPE>", "<?xml>", "< >": nothing to show
    const Kind kind = kindOf(name);
    if (kind == Kind::skipInside) {
      if (!closing) {
        if (!body.endsWith('/')) skipping_.push_back(name);
      } else if (!skipping_.isEmpty() && skipping_.back() == name) {
        skipping_.pop_back();
      }
      return;
    }
    if (!skipping_.isEmpty()) return;
    switch (kind) {
      case Kind::keep:
      case Kind::nest:
        if (closing) {
          closeTag(name);
        } else if (kind == Kind::keep || nesting() < kMaxNesting) {
          // A paragraph or heading does not hold another: the open one ends first.
          if (kind == Kind::keep) closeBlocks();
          open(name);
        }
        break;
      case Kind::lineBreak:
        lineBreak();
        break;
      case Kind::rowEnd:
        if (closing) lineBreak();
        break;
      case Kind::cell:
        if (!closing) addRaw(QStringLiteral(" "));
        break;
      case Kind::block:
        lineBreak();
        break;
      case Kind::skipInside:
      case Kind::drop:
        break;
    }
  }

  int nesting() const { return static_cast<int>(open_.size()); }

  void open(const QString& name) {
    if (plain_) {
      if (name == "li") {
        lineBreak();
        addRaw(QStringLiteral("• "));
      } else if (name == "p" || name.startsWith('h')) {
        lineBreak();
      }
      open_.push_back(name);
      return;
    }
    out_ += "<" + name + ">";
    open_.push_back(name);
    if (name == "p" || name == "li" || (name.size() == 2 && name.startsWith('h'))) chars_ += kLineChars;
  }

  // Closes `name` and whatever was opened inside it; a closing tag of nothing open is dropped.
  void closeTag(const QString& name) {
    for (auto i = static_cast<qsizetype>(open_.size()) - 1; i >= 0; --i) {
      if (open_[i] != name) continue;
      while (static_cast<qsizetype>(open_.size()) > i) {
        const QString last = open_.back();
        open_.pop_back();
        if (plain_) {
          if (last == "p" || last.startsWith('h')) lineBreak();
        } else {
          out_ += "</" + last + ">";
        }
      }
      return;
    }
  }

  void closeBlocks() {
    for (const QString& name : {QStringLiteral("p"), QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"),
                                QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6")})
      if (std::find(open_.begin(), open_.end(), name) != open_.end()) closeTag(name);
  }

  void lineBreak() {
    if (plain_) {
      if (!out_.isEmpty() && !out_.endsWith('\n')) out_ += '\n';
    } else {
      out_ += QStringLiteral("<br>");
      chars_ += kLineChars;
    }
  }

  void addRaw(const QString& text) {
    out_ += text;
    chars_ += static_cast<int>(text.size());
  }

  // Text as written, counted in characters (an entity is one); cut at a word's end near the
  // bound when there is one.
  void addText(const QString& text, int fixedCount = -1) {
    QString piece = text;
    if (plain_) {
      piece.replace(QLatin1String("&nbsp;"), " ").replace(QLatin1String("&lt;"), "<");
      piece.replace(QLatin1String("&gt;"), ">").replace(QLatin1String("&quot;"), "\"");
      piece.replace(QLatin1String("&amp;"), "&");
      piece.replace('\n', ' ');
    }
    const int count = fixedCount >= 0 ? fixedCount : static_cast<int>(piece.size());
    if (maxChars_ > 0 && chars_ + count > maxChars_) {
      qsizetype keep = maxChars_ - chars_;
      // Never inside an entity: back to before its "&".
      const qsizetype amp = piece.lastIndexOf('&', keep - 1);
      if (amp >= 0 && piece.indexOf(';', amp) >= keep) keep = amp;
      const qsizetype space = keep > 0 ? piece.lastIndexOf(' ', keep - 1) : -1;
      if (space > keep - 40 && space > 0) keep = space;
      out_ += piece.left(keep);
      chars_ = maxChars_;
      cut_ = true;
      return;
    }
    out_ += piece;
    chars_ += count;
  }

  int maxChars_;
  bool plain_;
  QString out_;
  int chars_ = 0;
  bool cut_ = false;
  std::vector<QString> open_;
  QStringList skipping_;
};

}  // namespace

ScreenText screenHtml(const QString& html, int maxChars) { return Sanitiser(maxChars, false).run(html); }

QString plainText(const QString& html) { return Sanitiser(0, true).run(html).html.trimmed(); }

ScreenText screenPlain(const QString& text, int maxChars) {
  if (text.size() <= maxChars) return {text, false};
  qsizetype keep = maxChars;
  const qsizetype space = text.lastIndexOf(' ', keep - 1);
  if (space > keep - 40 && space > 0) keep = space;
  return {text.left(keep) + QStringLiteral("…"), true};
}

QString inShortLines(const QString& text) {
  constexpr qsizetype kLine = 1000;
  QString out;
  out.reserve(text.size() + text.size() / kLine + 1);
  qsizetype lineStart = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '\n') {
      out += c;
      lineStart = out.size();
      continue;
    }
    if (out.size() - lineStart >= kLine) {
      // A space among the last 200 characters, looked for there only.
      const qsizetype from = std::max(lineStart, out.size() - 200);
      const qsizetype found = QStringView(out).mid(from).lastIndexOf(' ');
      const qsizetype space = found < 0 ? -1 : from + found;
      if (space > lineStart) {
        out[space] = '\n';
        lineStart = space + 1;
      } else {
        out += '\n';
        lineStart = out.size();
      }
    }
    out += c;
  }
  return out;
}

}  // namespace rich_text
