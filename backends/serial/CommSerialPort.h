#pragma once
// The serial line of the back ends that use one (SESAME, TRACOR, the HX JEOL
// column control): opened with the [Serial] settings, written and read one
// character at a time, cleared, and watched for line errors. Every wait on
// the line yields to the event loop through the context's clock and ends
// after SerialTimeout seconds of wall-clock time (the instrument on the other
// end keeps real time whatever clock the program runs on), on a line error,
// or on the operator's stop request.
#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <memory>

class Context;
class QSerialPort;
struct Settings;

class CommSerialPort {
public:
    CommSerialPort();
    ~CommSerialPort();
    CommSerialPort(const CommSerialPort&) = delete;
    CommSerialPort& operator=(const CommSerialPort&) = delete;

    // The device: SerialDevice when set, else Port 1 to 4 as /dev/ttyS0 to /dev/ttyS3.
    static QString deviceName(const Settings& s);
    // "9600,N,8,1": Baud, Parity, DataBits and StopBits.
    static QString settingsText(const Settings& s);

    // Opens the line; false with the reason in error.
    bool open(Context& c, QString& error);
    void close();
    bool isOpen() const;

    enum class Result { Ok, Timeout, Stopped, LineError };
    // A deadline SerialTimeout seconds from now.
    static QDeadlineTimer deadline(Context& c);
    // Writes the bytes and waits until they have left.
    Result write(Context& c, const QByteArray& bytes, QDeadlineTimer deadline);
    // Waits for one character.
    Result readChar(Context& c, char& ch, QDeadlineTimer deadline);
    // Characters waiting to be read (what has arrived so far).
    qint64 waiting();
    // Discards what waits to be read and, with output, what waits to be sent;
    // returns what was discarded from the input.
    QByteArray clear(bool output = true);

    // Text of the last line error, as the serial-line events read ("Transmit
    // Buffer Full", "Receive Buffer Overflow", the line lost ...).
    QString lineError() const { return lineError_; }
    // The line is gone (hung up, device removed): nothing can be sent or read any more.
    bool lost() const { return lost_; }

private:
    bool failed();
    std::unique_ptr<QSerialPort> port_;
    QString lineError_;
    bool lost_ = false;
};

// How a back end on the line answers a wait that did not end with Ok, through
// its own failure routine `fail(routine, text)` (which blanks the beam first):
// - Stopped (the operator's stop request): the error flag, nothing reported;
// - Timeout: the input is cleared, so that a late answer is never taken for the
//   next one, and "No answer from the <peer> within N seconds<detail>" is
//   reported under routine;
// - LineError: `lost` is set when the line is gone, and the line's error is
//   reported under "CommSerialPort".
// False (and nothing done) for Ok.
bool CommSerialFailure(Context& c, CommSerialPort& line, CommSerialPort::Result r, const QString& routine,
                       const QString& peer, const QString& detail, bool& lost,
                       const std::function<void(const QString& routine, const QString& text)>& fail);
