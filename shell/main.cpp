// Telvoran: entry point.
#include "realtime/UiStatusWindows.h"
#include "shell/CodeINIT.h"
#include "shell/Context.h"
#include "shell/FormMAIN.h"
#include "shell/UiWidgets.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString exePath = QCoreApplication::applicationFilePath();

    const bool nonInteractive = qEnvironmentVariable("TELVORAN_NONINTERACTIVE") == QLatin1String("1");
    std::unique_ptr<IUi> ui;
    if (nonInteractive) {
        auto s = std::make_unique<ScriptedUi>(true);
        const QString answers = qEnvironmentVariable("TELVORAN_ANSWERS");
        if (!answers.isEmpty()) s->queue(answers.split(QLatin1Char('|')));
        ui = std::move(s);
    } else {
        ui = std::make_unique<WidgetUi>();
    }
    Context c(std::move(ui), new RealClock, true);
    c.setWindows(std::make_shared<StatusWindows>(c));

    c.paths.programDir = InitProgramDirectory(c, exePath);
    if (c.ierror) return 1;
    if (!InitSingleInstance(c, c.paths.programDir)) return 1;

    FormMAIN w(c);
    if (!w.runStartup(exePath)) return 1;
    return app.exec();
}
