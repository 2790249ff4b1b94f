/*
 * Picks plot colours from a fixed table, prints what a chart view shows to a printer or a PDF
 * file, and builds the frame of a chart grid window: a caption above a grid layout, with F1 help,
 * centred on screen.
 */
#include "shell/UiCharts.h"

#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QGraphicsView>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>

QColor UiSeriesColour(int index)
{
    // Distinct hues that stay apart for the colour-blind as far as twelve allow.
    static const std::array<QRgb, 12> kColours = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7, 0xE69F00, 0x56B4E9,
                                                  0x000000, 0x8C564B, 0x7F7F00, 0x9467BD, 0xBCBD22, 0x17BECF};
    // A negative index gets the first colour.
    if (index < 0) index = 0;
    const QColor base = QColor::fromRgb(kColours[size_t(index) % kColours.size()]);
    // Past the table the hues repeat darker. For example, index 13 gives kColours[1] in round 1,
    // so darker(140); index 25 gives darker(180).
    const int round = index / int(kColours.size());
    return round == 0 ? base : base.darker(100 + 40 * round);
}

bool UiPrintChart(Context& c, QGraphicsView* view, const QString& routine,
                   const std::function<bool(QPrinter& printer)>& printDialog)
{
    // Cleared first so the flag tells the caller only about this print.
    c.ierror = false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    bool ok = false;
    if (printDialog) {
        ok = printDialog(printer);
    } else if (c.scriptedUi()) {
        // Without a person: the answer names the PDF file to print to.
        QString file;
        // An empty or blank answer counts as a cancel.
        ok = c.ui().inputBox(QStringLiteral("Print to PDF file"), routine, file) && !file.trimmed().isEmpty();
        if (ok) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(file.trimmed());
        }
    } else {
        QPrintDialog dlg(&printer, view);
        ok = dlg.exec() == QDialog::Accepted;
    }
    if (!ok) return false;
    QPainter painter;
    if (!painter.begin(&printer)) {
        IOErrorBox(c, routine, QStringLiteral("The printer could not be started"));
        return false;
    }
    // The chart over the whole printable area.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    // Painter coordinates start at the printable area's corner, so the target is placed at 0,0.
    // render scales the visible viewport into it and keeps its aspect ratio.
    view->render(&painter, QRectF(0, 0, page.width(), page.height()), view->viewport()->rect());
    painter.end();
    return true;
}

UiChartGridWindow::UiChartGridWindow(Context& c, const QString& objectName, const QString& title,
                                     const QString& helpForm, int width, int height, QWidget* parent)
    : QWidget(parent, Qt::Window), c_(c)
{
    setObjectName(objectName);
    setWindowTitle(title);
    // Closing this window never ends the program, even when it is the last window open.
    setAttribute(Qt::WA_QuitOnClose, false);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("LabelCaption"));
    grid_ = new QGridLayout;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption_);
    // Stretch 1: the grid takes all the height the caption leaves.
    layout->addLayout(grid_, 1);
    UiHelpKey(c_, this, helpForm);
    resize(width, height);
    MiscCenterForm(this);
}
