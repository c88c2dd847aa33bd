#pragma once

#include <QDialog>
#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

// A panel in the look of the program's information dialog: no border line, an outer bevel lowered and an
// inner bevel raised, and an optional caption drawn in its middle. Children are placed by coordinates.
class TBevelPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TBevelPanel(QWidget *parent);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
};

// The maker's contact panel: the logo "BMP_LOGO120" at the top right, and seven lines in maroon: company,
// street, town, fax, e-mail, rights notice, and the web address right-aligned on the e-mail line.
// It takes no input.
class TPnKorvex : public TBevelPanel
{
    Q_OBJECT

public:
    explicit TPnKorvex(QWidget *parent);

    // Fits the panel's width to the rights notice (plus 8 on either side) and aligns the web address
    // and the logo with that notice's right edge.
    void ArrangeContactPanel();

    QLabel *ImgLogo;
    QLabel *LbCompany;
    QLabel *LbStreet;
    QLabel *LbTown;
    QLabel *LbFax;
    QLabel *LbEmail;
    QLabel *LbRights;
    QLabel *LbInternet;
};

// The program information dialog: who made the program, its name, its release and facts about the
// machine, with a single OK button. It sizes itself around its contents. GUI thread only.
class TfmInfo : public QDialog
{
    Q_OBJECT

public:
    explicit TfmInfo(QWidget *owner);

    // Shows Title in the title panel and the dialog modally; returns the modal result. A bracketed tail
    // is cut off: "Mail Checker [test]" shows as "Mail Checker".
    int ShowWithTitle(const QString &Title);

    void setVisible(bool visible) override { if (visible) DoShow(); QDialog::setVisible(visible); }

    TPnKorvex *PnKorvex;
    TBevelPanel *PnTitle;
    TBevelPanel *PnInfo;
    QLabel *LbRelease;
    QLabel *LbSystem;
    QLabel *LbMemory;
    QPushButton *BtnOK;

protected:
    // Places the OK button below the information panel and fits the dialog's height, just before it shows.
    void DoShow();
};

// Shows the information dialog with the application's title and frees it when it is closed.
void ShowProgramInformation();

// The title as the dialog shows it: cut before the first "[" and trimmed when a "]" follows that "[".
QString CleanProgramTitle(const QString &Title);
