#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QTextDocument>
#include <QWidget>

// Turns literal text into link-label markup that shows it unchanged: "&", "<" and ">" become "&amp;",
// "&lt;" and "&gt;". Use it for every text that comes from an account or a server.
QString EscapeLinkLabelText(const QString &literal);

// A word-wrapping label for the program's own small markup, and nothing else:
//   "<b>" ... "</b>"        bold
//   "<br>"                  line break
//   "<Link>" ... "</Link>"  a link: blue and underlined, red once clicked
//   "&lt;" "&gt;" "&amp;"   the characters <, > and &
// Tags are matched exactly (case-sensitive). Every other character, including any other tag or entity,
// is shown literally: the text never becomes HTML, so untrusted text cannot add images, styles or
// addresses that open. A closing tag with nothing open, or a "<Link>" inside a link, is dropped; a link
// left open runs to the end of the text. Links are numbered from 0 in order of appearance.
// GUI thread only.
class TLinkLabel : public QWidget
{
    Q_OBJECT

public:
    explicit TLinkLabel(QWidget *parent = nullptr);

    // Replaces the text; every link counts as not clicked again.
    void setText(const QString &markup);
    QString text() const { return m_markup; }

    // The text as shown, line breaks as "\n".
    QString displayedText() const;
    // The laid-out document that is painted; built from plain runs only, never from HTML.
    const QTextDocument *document() const { return &m_document; }

    int linkCount() const { return int(m_links.size()); }
    // The link's text as shown, a line break inside it as "\n".
    QString linkText(int index) const;
    bool isLinkVisited(int index) const;
    // Where the link's text starts, up to the end of its first line, in widget coordinates;
    // empty for an empty link or an index out of range.
    QRect linkRect(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void linkClicked(int index, const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    struct Run
    {
        QString text;
        bool bold = false;
        int link = -1;
    };
    struct Link
    {
        QString text;
        int start = -1; // document positions, filled when the document is built; -1 for an empty link
        int end = -1;
        bool visited = false;
    };

    void parse();
    void rebuildDocument();
    int linkAt(const QPoint &pos) const;

    QString m_markup;
    QList<Run> m_runs;
    QList<Link> m_links;
    QTextDocument m_document;
    int m_pressedLink = -1;
};
