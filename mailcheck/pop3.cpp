// The program pop3: names the application, sets its version and runs the main window.
#include "desktop/resourcebitmaps.h"
#include "desktop/texts.h"
#include "desktop/uifont.h"
#include "mailcheck/main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvex POP3 Mail Checker"));
    QApplication::setFont(ChooseUIFont());
    QApplication::setWindowIcon(ApplicationIcon());
    SetProgramVersion(QStringLiteral("2.00"));
    TMainFormPop3 mainForm;
    mainForm.show();
    return app.exec();
}
