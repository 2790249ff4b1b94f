#pragma once
// The simulated instrument's peer program (telvoran-sim) as a child process
// of a back-end test: started for one interface type on a program directory,
// its endpoint read from its READY line, its transcript read back as the
// requests it received, its final state taken when it ends.
//
// Header only: TELVORAN_SIM_BIN is known to the core tests, not to this library.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>

struct SimPeerProcess {
    QProcess process;
    QString endpoint;
    QString transcript;
    QStringList finalState;

    // Cuts a fresh program directory down to what the interface drives.
    static bool fit(int type, const QString& programDir)
    {
        return QProcess::execute(QStringLiteral(TELVORAN_SIM_BIN),
                                 {QStringLiteral("--type"), QString::number(type), QStringLiteral("--program-dir"),
                                  programDir, QStringLiteral("--fit-only")}) == 0;
    }

    // Starts the peer (speed 50, pure iron unless extra says otherwise); false
    // with the reason when it does not get ready.
    bool start(int type, const QString& programDir, const QString& transcriptPath, const QStringList& extra,
               QString& error)
    {
        transcript = transcriptPath;
        process.setProgram(QStringLiteral(TELVORAN_SIM_BIN));
        process.setArguments(QStringList{QStringLiteral("--type"), QString::number(type), QStringLiteral("--program-dir"),
                                         programDir, QStringLiteral("--link-dir"), programDir, QStringLiteral("--speed"),
                                         QStringLiteral("50"), QStringLiteral("--composition"), QStringLiteral("Fe:100"),
                                         QStringLiteral("--transcript"), transcriptPath} +
                             extra);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(5000)) {
            error = process.errorString();
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (!process.canReadLine() && t.elapsed() < 20000) process.waitForReadyRead(100);
        const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("READY "))) {
            error = line + QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        endpoint = line.mid(6);
        return true;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        process.waitForFinished(5000);
        for (const QByteArray& l : process.readAllStandardOutput().split('\n'))
            if (l.startsWith("FINAL ")) finalState << QString::fromLocal8Bit(l.mid(6));
    }

    // The requests received, in order, once the peer has caught up (the
    // transcript stays the same for 50 ms): of every connection, or of
    // connection `connection` only (from 1; the lines of connection N > 1
    // begin with N). Line ends, which the transcript shows as \\r and \\n,
    // are left out.
    QStringList requests(int connection = 0) const
    {
        QElapsedTimer t;
        t.start();
        qint64 size = -1;
        for (qint64 now; (now = QFileInfo(transcript).size()) != size && t.elapsed() < 5000;) {
            size = now;
            QThread::msleep(50);
        }
        QFile f(transcript);
        QStringList out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            qsizetype digits = 0;
            while (digits < raw.size() && raw[digits] >= '0' && raw[digits] <= '9') ++digits;
            const int n = digits > 0 ? raw.left(digits).toInt() : 1;
            const QByteArray l = raw.mid(digits);
            if (!l.startsWith("> ") || (connection > 0 && n != connection)) continue;
            out << QString::fromLatin1(l.mid(2)).remove(QStringLiteral("\\r")).remove(QStringLiteral("\\n"));
        }
        return out;
    }

    // The requests once one after the first `skip` is `request`, or after ten
    // seconds: a loaded machine may relay the last commands late, and a peer
    // stopped before it has read them never carries them out.
    QStringList requestsWith(const QString& request, int skip = 0) const
    {
        QElapsedTimer t;
        t.start();
        QStringList got = requests();
        while (!got.mid(skip).contains(request) && t.elapsed() < 10000) got = requests();
        return got;
    }
};
