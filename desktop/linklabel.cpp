/*
 * Shows a short text with a small markup (bold, line breaks, clickable links and three entities)
 * and reports clicks on its links. setText runs parse, which turns the markup into runs of equal
 * format plus a list of links with their decoded text. It then runs rebuildDocument, which writes
 * the runs into a QTextDocument as plain text and records where each link starts and ends.
 * Painting, size hints, hit testing and link rectangles all read that document, so it is rebuilt
 * whenever a link's colour changes and rewrapped whenever the widget's width changes.
 */
#include "desktop/linklabel.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace {
// Tags match exactly and are case-sensitive: "<link>" or "<B>" stays literal text.
const QString TagBold = QStringLiteral("<b>");
const QString TagBoldEnd = QStringLiteral("</b>");
const QString TagBreak = QStringLiteral("<br>");
const QString TagLink = QStringLiteral("<Link>");
const QString TagLinkEnd = QStringLiteral("</Link>");

struct Entity
{
    QString name;
    QChar character;
};

// Only these three entities are decoded; any other, such as "&quot;", is shown as written.
const Entity entities[] = {
    {QStringLiteral("&lt;"), QLatin1Char('<')},
    {QStringLiteral("&gt;"), QLatin1Char('>')},
    {QStringLiteral("&amp;"), QLatin1Char('&')},
};

// Links are drawn blue until first clicked, then red.
const QColor LinkColor = QColor(0, 0, 255);
const QColor VisitedLinkColor = QColor(255, 0, 0);

bool startsAt(const QString &text, qsizetype pos, const QString &token)
{
    // A view avoids copying the rest of the markup on each test; pos is always inside the string
    // here.
    return QStringView(text).mid(pos).startsWith(token);
}

int ceilToInt(qreal value)
{
    // Rounds up so a fractional text height or width is not clipped by one pixel.
    return int(std::ceil(value));
}
} // namespace

QString EscapeLinkLabelText(const QString &literal)
{
    QString result;
    result.reserve(literal.size());
    for (const QChar c : literal) {
        if (c == QLatin1Char('&'))
            result += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            result += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            result += QStringLiteral("&gt;");
        else
            result += c;
    }
    return result;
}

TLinkLabel::TLinkLabel(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets a layout ask for the wrapped height at a given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Tracking lets mouseMoveEvent change the cursor over links even with no button held.
    setMouseTracking(true);
    m_document.setUndoRedoEnabled(false);
    m_document.setDocumentMargin(0);
    QTextOption option = m_document.defaultTextOption();
    // Words longer than the width break anywhere instead of overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document.setDefaultTextOption(option);
    m_document.setDefaultFont(font());
}

void TLinkLabel::setText(const QString &markup)
{
    m_markup = markup;
    // Indices may mean different links after the new markup, so a press still pending is dropped.
    m_pressedLink = -1;
    parse();
    rebuildDocument();
}

QString TLinkLabel::displayedText() const
{
    return m_document.toPlainText();
}

QString TLinkLabel::linkText(int index) const
{
    return index >= 0 && index < m_links.size() ? m_links[index].text : QString();
}

bool TLinkLabel::isLinkVisited(int index) const
{
    return index >= 0 && index < m_links.size() && m_links[index].visited;
}

// Splits the markup into runs of equal format. Only the listed tags and entities are markup; a "<" or
// "&" that starts none of them is an ordinary character.
void TLinkLabel::parse()
{
    m_runs.clear();
    m_links.clear();
    bool bold = false;
    int link = -1;
    QString pending;
    // Writes the pending text with the bold and link state it was collected under, so every tag
    // flushes before changing that state.
    const auto flush = [&] {
        if (!pending.isEmpty())
            m_runs.append(Run{pending, bold, link});
        pending.clear();
    };

    for (qsizetype i = 0; i < m_markup.size();) {
        const QChar c = m_markup.at(i);
        if (c == QLatin1Char('<')) {
            if (startsAt(m_markup, i, TagBold) || startsAt(m_markup, i, TagBoldEnd)) {
                const bool opens = startsAt(m_markup, i, TagBold);
                flush();
                bold = opens;
                i += opens ? TagBold.size() : TagBoldEnd.size();
                continue;
            }
            if (startsAt(m_markup, i, TagBreak)) {
                // A line separator breaks the line inside the same block, so a link spanning a
                // break stays in one block; the link's own text gets a plain "\n" instead.
                pending += QChar(QChar::LineSeparator);
                if (link >= 0)
                    m_links[link].text += QLatin1Char('\n');
                i += TagBreak.size();
                continue;
            }
            if (startsAt(m_markup, i, TagLink)) {
                // A second "<Link>" inside an open link does not open a new one; the text stays in
                // the current link.
                if (link < 0) {
                    flush();
                    link = int(m_links.size());
                    m_links.append(Link{});
                }
                i += TagLink.size();
                continue;
            }
            if (startsAt(m_markup, i, TagLinkEnd)) {
                // A "</Link>" with no open link only flushes and is otherwise ignored.
                flush();
                link = -1;
                i += TagLinkEnd.size();
                continue;
            }
        } else if (c == QLatin1Char('&')) {
            bool matched = false;
            for (const Entity &e : entities) {
                if (startsAt(m_markup, i, e.name)) {
                    pending += e.character;
                    if (link >= 0)
                        m_links[link].text += e.character;
                    i += e.name.size();
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        pending += c;
        if (link >= 0)
            m_links[link].text += c;
        ++i;
    }
    // Anything still open at the end (bold or a link) runs to the end of the text. For example,
    // "Go <Link>here</Link>." yields the runs "Go ", "here" (link 0) and ".", and link 0's text is
    // "here".
    flush();
}

// Builds the document from plain runs with QTextCursor::insertText, so nothing in the text is ever
// interpreted by Qt's rich-text parser.
void TLinkLabel::rebuildDocument()
{
    m_document.clear();
    for (Link &link : m_links)
        link.start = link.end = -1;
    QTextCursor cursor(&m_document);
    for (const Run &run : m_runs) {
        QTextCharFormat format;
        format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
        if (run.link >= 0) {
            format.setForeground(m_links[run.link].visited ? VisitedLinkColor : LinkColor);
            format.setFontUnderline(true);
        }
        const int start = cursor.position();
        cursor.insertText(run.text, format);
        if (run.link >= 0) {
            Link &link = m_links[run.link];
            // A link split into several runs by "<b>" spans from the start of its first run to the
            // end of its last, since those runs are adjacent.
            if (link.start < 0)
                link.start = start;
            link.end = cursor.position();
        }
    }
    // Wraps at the current width; the size hint changes with the text, hence updateGeometry.
    m_document.setTextWidth(width());
    updateGeometry();
    update();
}

int TLinkLabel::heightForWidth(int width) const
{
    // Works on a clone, so the const query does not rewrap the document that is painted.
    std::unique_ptr<QTextDocument> copy(m_document.clone());
    copy->setTextWidth(width);
    return ceilToInt(copy->size().height());
}

QSize TLinkLabel::sizeHint() const
{
    std::unique_ptr<QTextDocument> copy(m_document.clone());
    // A width of -1 turns wrapping off, so idealWidth is the widest unwrapped line and the hint is
    // that width with its height.
    copy->setTextWidth(-1);
    const int natural = ceilToInt(copy->idealWidth());
    return {natural, heightForWidth(natural)};
}

QRect TLinkLabel::linkRect(int index) const
{
    if (index < 0 || index >= m_links.size() || m_links[index].start < 0)
        return {};
    const Link &link = m_links[index];
    const QTextBlock block = m_document.findBlock(link.start);
    // Asking for the block's rectangle lays the block out first; line positions are relative to it.
    const QPointF origin = m_document.documentLayout()->blockBoundingRect(block).topLeft();
    const QTextLayout *layout = block.layout();
    const int startInBlock = link.start - block.position();
    // The line that holds the link's first character; lineForTextPosition() would also accept the end of
    // the line before it.
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int lineEnd = line.textStart() + line.textLength();
        if (startInBlock < line.textStart() || startInBlock >= lineEnd)
            continue;
        // The end is clamped to the line's end, so the rectangle stops at the wrap.
        const int endInBlock = std::min(link.end - block.position(), lineEnd);
        const qreal left = line.cursorToX(startInBlock);
        const qreal right = line.cursorToX(endInBlock);
        // toAlignedRect rounds outward to whole pixels.
        return QRectF(origin.x() + left, origin.y() + line.y(), right - left, line.height()).toAlignedRect();
    }
    return {};
}

int TLinkLabel::linkAt(const QPoint &pos) const
{
    // ExactHit returns -1 unless the point is on a character, so blank space beside short lines
    // hits no link.
    const int position = m_document.documentLayout()->hitTest(pos, Qt::ExactHit);
    if (position < 0)
        return -1;
    for (int i = 0; i < m_links.size(); ++i)
        if (position >= m_links[i].start && position < m_links[i].end)
            return i;
    return -1;
}

void TLinkLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // Text without its own colour follows the widget's foreground role; links keep the colour set
    // in their format.
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    m_document.documentLayout()->draw(&painter, context);
}

void TLinkLabel::resizeEvent(QResizeEvent *event)
{
    // Keeps the wrap width in step with the widget, so painting and hit tests match what is shown.
    m_document.setTextWidth(width());
    QWidget::resizeEvent(event);
}

void TLinkLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // Runs set only weight and link formatting, so they pick up the new default font; the size
        // changes, hence updateGeometry.
        m_document.setDefaultFont(font());
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void TLinkLabel::mousePressEvent(QMouseEvent *event)
{
    // A press with any other button clears the pending link.
    m_pressedLink = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : -1;
    QWidget::mousePressEvent(event);
}

// A click counts when the left button goes down and up on the same link.
void TLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressedLink;
    m_pressedLink = -1;
    // Releasing off the pressed link, or on a different one, cancels the click.
    if (event->button() != Qt::LeftButton || pressed < 0 || linkAt(event->position().toPoint()) != pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (!m_links[pressed].visited) {
        m_links[pressed].visited = true;
        // The visited colour is baked into the document's formats, so it must be rebuilt; this
        // happens only on a link's first click.
        rebuildDocument();
    }
    // Emitted after the rebuild, so the link is already red for any handler; it carries the link's
    // index and its decoded text.
    emit linkClicked(pressed, m_links[pressed].text);
}

void TLinkLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (linkAt(event->position().toPoint()) >= 0)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}
