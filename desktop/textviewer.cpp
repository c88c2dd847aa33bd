/*
 * A dialog that holds one read-only, unwrapped, fixed-font text editor filling the whole window.
 * LoadFile fills the editor from a file, reading at most MaxBytes, and titles the window with the
 * file's absolute path in native separators.
 */
#include "desktop/textviewer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {
const QString TruncatedText = QStringLiteral("\n[Only the first %1 bytes of the file are shown.]");
const QString NotAFileText = QStringLiteral("Not a regular file");
}

TTextViewer::TTextViewer(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("TextViewer"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MoText = new QPlainTextEdit(this);
    MoText->setObjectName(QStringLiteral("MoText"));
    MoText->setReadOnly(true);
    MoText->setLineWrapMode(QPlainTextEdit::NoWrap);
    MoText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(MoText);
    resize(640, 480);
}

bool TTextViewer::LoadFile(const QString &fileName, QString *error)
{
    // A pipe or device would block the window while it is read.
    if (const QFileInfo info(fileName); info.exists() && !info.isFile()) {
        if (error)
            *error = NotAFileText;
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.read(MaxBytes);
    // A read error leaves the editor and the title unchanged.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Invalid UTF-8 becomes replacement characters, and so does a multi-byte character cut off at
    // the MaxBytes boundary.
    QString text = QString::fromUtf8(bytes);
    // A file of exactly 1048576 bytes is read whole and ends at the end, so it gets no note; one
    // more byte brings the note.
    if (!file.atEnd())
        text += TruncatedText.arg(MaxBytes);
    MoText->setPlainText(text);
    setWindowTitle(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()));
    return true;
}
