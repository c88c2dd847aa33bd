#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

// A window that shows a text file read-only, for documents that the desktop cannot open itself.
// It reads at most MaxBytes of the file. GUI thread only.
class TTextViewer : public QDialog
{
    Q_OBJECT

public:
    static constexpr qint64 MaxBytes = 1024 * 1024;

    explicit TTextViewer(QWidget *owner);

    // Reads the file (up to MaxBytes, as UTF-8) into the window and names the window after it. False with
    // *error set to the reason when the file cannot be read.
    bool LoadFile(const QString &fileName, QString *error = nullptr);

    QPlainTextEdit *MoText;
};
