// The "Xray Database" window and the Xray menu, offscreen.
#include "XrayTestData.h"
#include "shell/CodeIO.h"
#include "shell/FormMAIN.h"
#include "xray/CodeXRAY.h"
#include "xray/FormXRAY.h"

#include <QPlainTextEdit>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {

// Fills the xray model and copies the two data files the window reads. The destructor deletes the
// single current window so that it does not outlive this bench's context.
struct WindowBench : TestBench {
    WindowBench()
    {
        FillXrayModel(c());
        CopyGeneratedData(*this, {QStringLiteral("XRAY.MDB"), QStringLiteral("XLINE.DAT")});
    }
    ~WindowBench() { delete FormXRAY::current(); }
};

// Returns the texts of the selected rows in list order, or an empty list when none are selected.
QStringList selectedTexts(QListWidget* list)
{
    QStringList l;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected()) l << list->item(i)->text();
    return l;
}


TEST(FormXRAY, FillQueryHighlightCopy)
{
    WindowBench b;
    Context& c = b.c();
    // These settings come back in the fields, formatted with a leading space: 20 becomes " 20" and
    // 1.0 becomes " 1".
    c.settings.MinimumKLMDisplay = 1.0f;
    c.settings.KiloVolts = 20.0f;
    XrayGetDatabase(c);
    ASSERT_FALSE(c.ierror);
    FormXRAY* w = FormXRAY::display(c);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Xray Database"));
    EXPECT_EQ(w->startField()->text(), QStringLiteral(" 9.8"));
    EXPECT_EQ(w->stopField()->text(), QStringLiteral(" 10.1"));
    EXPECT_EQ(w->kilovoltsField()->text(), QStringLiteral(" 20"));
    EXPECT_EQ(w->minimumIntensityField()->text(), QStringLiteral(" 1"));
    EXPECT_EQ(w->elementBox()->count(), 100);
    EXPECT_EQ(w->list()->count(), c.xray.view.rows.size());

    // A new range typed into the fields: 1.9 to 2.0 angstroms with edges.
    w->startField()->setText(QStringLiteral("1.9"));
    w->stopField()->setText(QStringLiteral("2.0"));
    w->edgesBox()->setChecked(true);
    w->loadButton()->click();
    ASSERT_FALSE(c.ierror);
    ASSERT_GT(w->list()->count(), 3);
    bool ka = false;
    for (int i = 0; i < w->list()->count(); ++i) {
        const QString t = w->list()->item(i)->text();
        // The wavelength is the second tab field, trimmed, up to its first space. For example,
        // "X\t 1.95 y" gives 1.95.
        const double lambda = t.section(QLatin1Char('\t'), 1, 1).trimmed().section(QLatin1Char(' '), 0, 0).toDouble();
        EXPECT_GT(lambda, 1.9) << t.toStdString();
        EXPECT_LT(lambda, 2.0) << t.toStdString();
        if (t.startsWith(QStringLiteral("Fe Ka1"))) {
            ka = true;
            // UserRole holds the element's atomic number, 26 for iron.
            EXPECT_EQ(w->list()->item(i)->data(Qt::UserRole).toInt(), 26);
        }
    }
    EXPECT_TRUE(ka);

    // Highlight iron: exactly its rows are selected.
    w->elementBox()->setEditText(QStringLiteral("Fe"));
    const QStringList sel = selectedTexts(w->list());
    ASSERT_FALSE(sel.isEmpty());
    // The space after the symbol keeps the match to iron's own rows.
    for (const QString& t : sel) EXPECT_TRUE(t.startsWith(QStringLiteral("Fe "))) << t.toStdString();
    int fe = 0;
    for (int i = 0; i < w->list()->count(); ++i)
        if (w->list()->item(i)->text().startsWith(QStringLiteral("Fe "))) ++fe;
    EXPECT_EQ(sel.size(), fe);

    w->copySelectedButton()->click();
    // Copy Selected joins the rows with CRLF and ends with one more. Copy All therefore holds one
    // CRLF per row.
    EXPECT_EQ(QApplication::clipboard()->text(), sel.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    w->copyAllButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text().count(QStringLiteral("\r\n")), w->list()->count());

    // A refused range leaves the list alone.
    const int rows = w->list()->count();
    // A start of 0.4 is refused. The error is set, the message is shown, and the previous rows
    // stay.
    w->startField()->setText(QStringLiteral("0.4"));
    w->loadButton()->click();
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Minimum angstroms value is out of range"));
    EXPECT_EQ(w->list()->count(), rows);

    // A picture of the window to look at.
    w->startField()->setText(QStringLiteral("1.9"));
    w->elementBox()->setEditText(QStringLiteral("Fe"));
    const QString dir = QStringLiteral(TELVORAN_BINARY_DIR "/test-output");
    QDir().mkpath(dir);
    EXPECT_TRUE(w->grab().save(dir + QStringLiteral("/FormXRAY.png")));
}

TEST(FormXRAY, WavescanEntryPoint)
{
    // What the wavescan window does for an enlarged chart: load its range, then show.
    WindowBench b;
    Context& c = b.c();
    // This is the path the wavescan window takes: loading the range first, then showing the
    // window, so the fields show the loaded 17 to 18.
    XrayLoad(c, 2, 0, 0.5f, 15.0f, 17.0f, 18.0f);
    ASSERT_FALSE(c.ierror);
    FormXRAY* w = FormXRAY::display(c);
    EXPECT_EQ(w->startField()->text(), QStringLiteral(" 17"));
    EXPECT_EQ(w->stopField()->text(), QStringLiteral(" 18"));
    bool la = false;
    for (int i = 0; i < w->list()->count(); ++i)
        if (w->list()->item(i)->text().startsWith(QStringLiteral("Fe La1"))) la = true;
    EXPECT_TRUE(la);
}

TEST(FormMAIN, XrayMenuCommands)
{
    WindowBench b;
    Context& c = b.c();
    // The fluorescent yield table also needs XFLUR.DAT, which the bench does not copy.
    CopyGeneratedData(b, {QStringLiteral("XFLUR.DAT")});
    FormMAIN main(c);
    for (const char* caption : {"Xray Database", "Spectrometer Table", "Emission Table", "Edge Table",
                                "Fluorescent Yield Table", "MAC Table"})
        EXPECT_TRUE(main.action(QString::fromLatin1(caption))->isEnabled()) << caption;

    main.action(QStringLiteral("Fluorescent Yield Table"))->trigger();
    EXPECT_FALSE(c.ierror);
    // No answer is queued, so the unit question takes its default.
    main.action(QStringLiteral("Emission Table"))->trigger();  // the question's default: keV
    // The output is dumped to the log box before it is read.
    IODumpLog(c);
    const QString log = main.logBox()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Table of Fluorescent Yields")));
    EXPECT_TRUE(log.contains(QStringLiteral("Table of Emission Energies (KeV)")));

    // The window this opens is deleted by the bench's destructor.
    main.action(QStringLiteral("Xray Database"))->trigger();
    ASSERT_TRUE(FormXRAY::current());
    EXPECT_TRUE(FormXRAY::current()->isVisible());
}

}  // namespace
