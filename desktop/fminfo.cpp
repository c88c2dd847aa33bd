/*
 * Builds the program information dialog by hand, placing every widget at pixel coordinates instead
 * of using layouts. TBevelPanel draws a double bevel and an optional centred caption. The contact
 * panel stacks its text lines one under another, then ArrangeContactPanel fits its width to the
 * rights line and right-aligns the web address and the logo to that line. TfmInfo stacks the
 * contact panel, the title panel and the information panel, each 8 pixels below the last, and
 * takes its width from the contact panel. Its height and the OK button's place are settled only in
 * DoShow, which setVisible calls just before the dialog appears.
 */
#include "desktop/fminfo.h"

#include "desktop/resourcebitmaps.h"
#include "base/texts.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSysInfo>
#include <qdrawutil.h>

namespace {
// The contact panel's texts, shown one line each from the top in this order, except the web
// address, which shares the e-mail line.
const QString CompanyText = QStringLiteral("Korvex-Systeme GmbH");
const QString StreetText = QStringLiteral("Am Fichtenhang 14");
const QString TownText = QStringLiteral("34117 Kassel, Germany");
const QString FaxText = QStringLiteral("Fax: +49 561 555 0142");
const QString EmailText = QStringLiteral("e-mail: info@korvex.example");
const QString RightsText = QStringLiteral("Copyright \u00A9 1999-2005 Korvex-Systeme GmbH. All rights reserved.");
const QString InternetText = QStringLiteral("internet: www.korvex.example");
const QString LogoResource = QStringLiteral("bmp_Logo120");

const QString DialogCaption = QStringLiteral("Program Information");
// %1 is filled with VersionText(true).
const QString ReleaseText = QStringLiteral("Release: %1");
// %1 receives operatingSystemName() and %2 receives MemoryStatusText(), so the line names the
// running system rather than a fixed one.
const QString MemoryText = QStringLiteral("Memory Available to %1: %2");

// The running operating system's own name, in the place where the text names Windows there.
QString operatingSystemName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    // Elsewhere the kernel type is used with its first letter raised, so "linux" shows as "Linux";
    // an empty kernel type stays empty.
    QString kernel = QSysInfo::kernelType();
    if (!kernel.isEmpty())
        kernel[0] = kernel[0].toUpper();
    return kernel;
#endif
}
const QString OkCaption = QStringLiteral("OK");

// Maroon colours the contact lines; navy colours the title and information panels.
const QColor Maroon(0x80, 0x00, 0x00);
const QColor Navy(0x00, 0x00, 0x80);

// Font heights are given in pixels, as the dialog is laid out in pixels.
QFont pixelFont(const QFont &base, int pixels)
{
    QFont font = base;
    font.setPixelSize(pixels);
    return font;
}

// Always bold; only the italic flag varies, italic for the title and upright for the release line.
QFont arialFont(int pixels, bool italic)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(true);
    font.setItalic(italic);
    return font;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Plain text format keeps characters such as "<" from being read as markup. The label is sized to
// its text and placed at the left margin of 8, so callers chain the next line from this one's
// bottom.
QLabel *contactLine(QWidget *panel, const char *name, const QString &text, int top)
{
    auto *label = new QLabel(text, panel);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(pixelFont(panel->font(), 13));
    setTextColor(label, Maroon);
    label->adjustSize();
    label->move(8, top);
    return label;
}

// Centres on panel->width() as it is at the time of the call, so the panel must already have its
// final width.
QLabel *centredLabel(QWidget *panel, const char *name, const QString &text, const QFont &font, int top)
{
    auto *label = new QLabel(text, panel);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->adjustSize();
    label->move((panel->width() - label->width()) / 2, top);
    return label;
}

// The logo drawn transparent: the colour of its bottom-left pixel is the background.
QPixmap transparentLogo()
{
    // A failed load gives a null pixmap, so the logo label shows nothing.
    QImage image = LoadResourceBitmap(LogoResource);
    if (image.isNull())
        return {};
    // The loaded format may have no alpha channel, and then setting a transparent pixel would not
    // stick.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb background = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Every pixel of the background colour becomes transparent, including any inside the
            // logo itself, not just the surrounding area.
            if (image.pixel(x, y) == background)
                image.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    return QPixmap::fromImage(image);
}
} // namespace

TBevelPanel::TBevelPanel(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::NoFrame);
    // The background is filled before paintEvent draws the bevels and caption over it.
    setAutoFillBackground(true);
}

void TBevelPanel::SetCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void TBevelPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect outer = rect();
    // Drawn sunken on the outer rectangle and raised one pixel inside it; the caption is centred
    // on the whole rectangle, bevels included.
    qDrawShadePanel(&painter, outer, palette(), true, 1);
    qDrawShadePanel(&painter, outer.adjusted(1, 1, -1, -1), palette(), false, 1);
    if (!m_caption.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(outer, Qt::AlignCenter | Qt::TextSingleLine, m_caption);
    }
}

TPnKorvex::TPnKorvex(QWidget *parent)
    : TBevelPanel(parent)
{
    setObjectName(QStringLiteral("PnKorvex"));
    // It shows text only; disabling it would grey the lines.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Mouse events pass through to the dialog and focus never lands here.
    setFocusPolicy(Qt::NoFocus);

    ImgLogo = new QLabel(this);
    ImgLogo->setObjectName(QStringLiteral("ImgLogo"));
    ImgLogo->setPixmap(transparentLogo());
    ImgLogo->adjustSize();
    // Only the top is set here; ArrangeContactPanel later moves the logo to the right edge.
    ImgLogo->move(ImgLogo->x(), 8);

    LbCompany = contactLine(this, "LbCompany", CompanyText, 8);
    // geometry().bottom() is the last pixel row, so bottom()+1 starts the next line directly
    // beneath: a line at 8 that is 16 high ends at 23, and the next starts at 24.
    LbStreet = contactLine(this, "LbStreet", StreetText, LbCompany->geometry().bottom() + 1);
    LbTown = contactLine(this, "LbTown", TownText, LbStreet->geometry().bottom() + 1);
    LbFax = contactLine(this, "LbFax", FaxText, LbTown->geometry().bottom() + 1);
    LbEmail = contactLine(this, "LbEmail", EmailText, LbFax->geometry().bottom() + 1);
    LbRights = contactLine(this, "LbRights", RightsText, LbEmail->geometry().bottom() + 1);
    // Shares the e-mail line's row; its horizontal place is set in ArrangeContactPanel.
    LbInternet = contactLine(this, "LbInternet", InternetText, LbEmail->y());
    // The height leaves an 8-pixel margin under the rights line; the width is set in
    // ArrangeContactPanel.
    resize(width(), LbRights->geometry().bottom() + 1 + 8);
    ArrangeContactPanel();
}

void TPnKorvex::ArrangeContactPanel()
{
    LbRights->adjustSize();
    LbInternet->adjustSize();
    // The rights line sets the right edge: 300 wide at x 8 gives a panel 316 wide, with the web
    // address and logo ending at 308.
    const int right = LbRights->x() + LbRights->width();
    resize(LbRights->width() + 2 * LbRights->x(), height());
    LbInternet->move(right - LbInternet->width(), LbInternet->y());
    ImgLogo->move(right - ImgLogo->width(), ImgLogo->y());
}

TfmInfo::TfmInfo(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("fmInfo"));
    // Set before the children are created so they inherit the 13-pixel font.
    setFont(pixelFont(QApplication::font(), 13));
    setWindowTitle(DialogCaption);

    PnKorvex = new TPnKorvex(this);
    PnKorvex->move(8, 8);
    // The contact panel must be arranged before its width is read, because that width becomes the
    // width of every other panel.
    PnKorvex->ArrangeContactPanel();
    const int panelWidth = PnKorvex->width();

    PnTitle = new TBevelPanel(this);
    PnTitle->setObjectName(QStringLiteral("PnTitle"));
    PnTitle->setFont(arialFont(26, true));
    setTextColor(PnTitle, Navy);
    PnTitle->SetCaption(QApplication::applicationName());
    // The height is the 26-pixel title font plus 8 above and 8 below.
    PnTitle->setGeometry(8, PnKorvex->geometry().bottom() + 1 + 8, panelWidth, 26 + 16);

    PnInfo = new TBevelPanel(this);
    PnInfo->setObjectName(QStringLiteral("PnInfo"));
    setTextColor(PnInfo, Navy);
    // The width is set before the labels are made, because centredLabel centres on it; the height
    // is fixed once the labels exist.
    PnInfo->setGeometry(8, PnTitle->geometry().bottom() + 1 + 8, panelWidth, 0);
    LbRelease = centredLabel(PnInfo, "LbRelease", ReleaseText.arg(VersionText(true)), arialFont(17, false), 4);
    LbSystem = centredLabel(PnInfo, "LbSystem", OperatingSystemText(), PnInfo->font(),
                            LbRelease->geometry().bottom() + 1);
    LbMemory = centredLabel(PnInfo, "LbMemory", MemoryText.arg(operatingSystemName(), MemoryStatusText()), PnInfo->font(),
                            LbSystem->geometry().bottom() + 1);
    // Leaves 4 pixels under the last label, matching the 4 above the first.
    PnInfo->resize(panelWidth, LbMemory->geometry().bottom() + 1 + 4);

    BtnOK = new QPushButton(OkCaption, this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->resize(90, 25);
    // The button is moved into place only in DoShow, after the information panel's height is
    // known.
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);

    PnKorvex->ArrangeContactPanel();
    // The dialog is 8 pixels wider than the contact panel on each side; its height is set in
    // DoShow.
    resize(PnKorvex->width() + 2 * PnKorvex->x(), height());
}

int TfmInfo::ShowWithTitle(const QString &Title)
{
    // The caption set in the constructor is replaced by the cleaned Title; exec shows the dialog
    // through setVisible, so DoShow runs first.
    PnTitle->SetCaption(CleanProgramTitle(Title));
    return exec();
}

void TfmInfo::DoShow()
{
    BtnOK->move((width() - BtnOK->width()) / 2, PnInfo->geometry().bottom() + 1 + 8);
    // A fixed size keeps the pixel-placed layout from being stretched by the user.
    setFixedSize(width(), BtnOK->geometry().bottom() + 1 + 8);
}

void ShowProgramInformation()
{
    // On the stack with no owner, so the dialog is destroyed when ShowWithTitle returns.
    TfmInfo dialog(nullptr);
    dialog.ShowWithTitle(QApplication::applicationName());
}

QString CleanProgramTitle(const QString &Title)
{
    // Only the first "[" and the first "]" are compared: "x]y[z]" has "]" before "[", so it is
    // returned unchanged.
    const qsizetype open = Title.indexOf(QLatin1Char('['));
    const qsizetype close = Title.indexOf(QLatin1Char(']'));
    // "Mail Checker [test]": "[" at 13 and "]" at 18 give left(13), "Mail Checker ", which trims
    // to "Mail Checker".
    if (open >= 0 && close > open)
        return Title.left(open).trimmed();
    return Title;
}
