#pragma once
// The JEOL 8900 rlogin back end (interface type 7): the program logs in to
// the microprobe's control workstation six times over rlogin and types
// commands into the remote shells. Connection 0 carries the stage, the beam
// and the column, connection k tunable spectrometer k.
//
// Structured commands ("xm_command NAME OPTION [UNIT] [DATA]") are answered by
// one reply line "NAME WORD N DATA..." (N the number of data items; a
// negative N is an error code followed by the unit) that is filed in a
// mailbox by name, unit and set/read, where the waiting command takes it.
// Plain shell commands (eos_cmd, auto_mda, caf_focus, pksk) are recognised by
// their echo, a keyword of their output and the following shell prompt
// ("]%>").
//
// Every wait is one loop (wait): it takes every complete line of each poll,
// checks its limit and the stop request on every pass, and is bounded (reply
// 1000 s, prompt and keyword 3000 s, "STAGE FOCUS" 6000 s, echo 500 s, clear
// 30 s, each capped by Rlogin_ReplyTimeout when it is set; the login 60 s per
// step), measured on the context's monotonic clock, however much the
// workstation prints. A connection the workstation closes ends the wait at
// once; so does the shell's prompt coming back without what the wait is for
// (a shell that does not know the command), with the shell's own text in the
// message. After a time-out the next command on that connection first
// resynchronises (a comment line whose echo marks the end of late replies). A
// failure blanks the beam through connection 0 (eos_pcd) before it is
// reported, or says that the beam could not be blanked.
#include "backends/jeolrlogin/JeolRloginText.h"
#include "backends/jeolrlogin/RloginConnection.h"
#include "realtime/Backend.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class JeolRloginInterface : public Backend {
public:
    static constexpr int kConnections = 6;
    static constexpr double kReplyLimit = 1000.0, kPromptLimit = 3000.0, kKeywordLimit = 3000.0,
                            kFocusLimit = 6000.0, kEchoLimit = 500.0, kClearLimit = 30.0, kMoveLimit = 120.0,
                            kFlipLimit = 20.0, kLoginLimit = 60.0;

    JeolRloginInterface();
    ~JeolRloginInterface() override;

    // ---- transport ------------------------------------------------------------------
    // The connection (0 to 5); its receive buffer is connection(i).buffer.
    RloginConnection& connection(int i) { return *links_[size_t(i)].conn; }
    // Takes one line from a connection's buffer after reading what arrived
    // (an empty line when none is complete).
    QString RloginGetData(int connection);
    // The password in use (the setting or what was typed in the window).
    bool hasPassword() const { return !password_.trimmed().isEmpty(); }

    // ---- protocol routines -------------------------------------------------------------
    void JeolRloginOpenConnection(Context& c);
    void JeolRloginCloseConnection(Context& c, int connection);
    void JeolRloginPassword(Context& c, int connection);
    void JeolRloginGetPrompt(Context& c, int connection);
    void JeolRloginSendCommand(Context& c, JeolRloginRecord& record);
    // One line at most; true when the waiting record received its reply.
    void JeolRloginGetResponse(Context& c, int wantedOption, int connection, JeolRloginRecord& waiting);
    void JeolRloginWaitResponse(Context& c, JeolRloginRecord& record);
    void JeolRloginWaitPrompt(Context& c, int connection);
    // The value after the keyword.
    void JeolRloginWaitString(Context& c, int connection, const QString& keyword, QString& value);
    void JeolRloginWaitStringEcho(Context& c, int connection, const QString& text);
    void JeolRloginStringOutput(Context& c, int connection, const QString& text);
    void JeolRloginStringInput(Context& c, int connection, QString& text);
    void JeolRloginStringClear(Context& c, int connection);
    // mode 1 read, 2 write; values: the 33 values of the column condition file.
    void JeolRloginReadWriteColumnCondition(Context& c, int mode, const QString& name, QStringList& values);

    // ---- operations --------------------------------------------------------------------------
    void JeolRloginInitInterface(Context& c);
    void JeolRloginCloseInterface(Context& c);
    void JeolRloginMoveMotor(Context& c, int motor, float position);
    void JeolRloginGetMotorPosition(Context& c, int motor, float& position);
    bool JeolRloginGetMotorStatus(Context& c, int motor);
    void JeolRloginMoveStageMotors(Context& c, float x, float y, float z);
    void JeolRloginGetStageMotorPositions(Context& c, float& x, float& y, float& z);
    void JeolRloginStartCounts(Context& c, int spectrometer, float countTime);
    bool JeolRloginGetCounts(Context& c, int spectrometer, float& counts, float& time);
    void JeolRloginStopAllCounters(Context& c);
    void JeolRloginFaraday(Context& c, int mode);
    bool JeolRloginGetFaraday(Context& c, float& current);
    bool JeolRloginGetAbsorbed(Context& c, float& current);
    void JeolRloginSetPHAParameters(Context& c, int spectrometer, float baseline, float window, float gain, float bias,
                                    int mode);
    void JeolRloginGetPHAParameters(Context& c, int spectrometer, float& baseline, float& window, float& gain,
                                    float& bias, int& mode);
    void JeolRloginChangeCrystal(Context& c, int spectrometer, const QString& crystal);
    bool JeolRloginGetCrystalStatus(Context& c, int spectrometer);
    void JeolRloginGetCrystalPosition(Context& c, int spectrometer, QString& crystal);
    void JeolRloginGetCrystalName(Context& c, int spectrometer, int position, QString& name);
    void JeolRloginInitSpectrometer(Context& c, int spectrometer);
    void JeolRloginSetConditions(Context& c, float kilovolts, float current, float size);
    void JeolRloginGetConditions(Context& c, float& takeoff, float& kilovolts, float& current, float& size);
    void JeolRloginSetColumnCondition(Context& c, float kilovolts, float current, const QString& file);
    void JeolRloginGetColumnCondition(Context& c, const QString& file);
    void JeolRloginGetMagnification(Context& c, float& magnification);
    void JeolRloginSetMagnification(Context& c, float magnification);
    void JeolRloginFilamentStandby(Context& c, int mode);
    void JeolRloginAutoFocus(Context& c);
    void JeolRloginROMStartPeak(Context& c, int spectrometer);
    bool JeolRloginROMWaitPeak(Context& c, int spectrometer);

    // The column state cache (for tests and the debug log).
    struct ColumnCache {
        int filament = 0;
        float kilovolts = 0.0f, current = 0.0f, size = 0.0f;
        QString file;
    };
    const ColumnCache& columnCache() const { return cache_; }

    // ---- the back-end contract ---------------------------------------------------------------
    QString prefix() const override { return QStringLiteral("JeolRlogin"); }
    bool readsPositionWithStatus() const override { return true; }
    // Asks for a blank password (the "Password Required" window).
    void PrepareInterface(Context& c) override;
    void InitInterface(Context& c) override { JeolRloginInitInterface(c); }
    void CloseInterface(Context& c) override { JeolRloginCloseInterface(c); }
    void MoveMotor(Context& c, int motor, float target) override { JeolRloginMoveMotor(c, motor, target); }
    void MoveStageMotors(Context& c, int, float x, float y, float z, float) override
    {
        JeolRloginMoveStageMotors(c, x, y, z);
    }
    void GetMotorPosition(Context& c, int motor, float& position) override
    {
        JeolRloginGetMotorPosition(c, motor, position);
    }
    void GetStageMotorPositions(Context& c, float& x, float& y, float& z, float&) override
    {
        JeolRloginGetStageMotorPositions(c, x, y, z);
    }
    void GetMotorStatus(Context& c, int motor, bool& status) override;
    void SetMotor(Context& c, int, float) override;
    void StopAllMotors(Context& c) override;
    void StartCounts(Context& c, int scaler, float countTime, qint32, int, const Sample&) override;
    bool GetCounts(Context& c, int scaler, int, float& counts, float& time) override;
    void StopAllCounters(Context& c) override { JeolRloginStopAllCounters(c); }
    void Faraday(Context& c, int mode) override { JeolRloginFaraday(c, mode); }
    void StartFaraday(Context& c, float, float) override;
    void StartAbsorbed(Context& c, float, float) override;
    bool GetFaraday(Context& c, float& current, float&) override { return JeolRloginGetFaraday(c, current); }
    bool GetAbsorbed(Context& c, float& current, float&) override { return JeolRloginGetAbsorbed(c, current); }
    void SetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                          float) override;
    void GetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias, int& mode,
                          float&) override;
    void SetConditions(Context& c, float, float kilovolts, float current, float size) override
    {
        JeolRloginSetConditions(c, kilovolts, current, size);
    }
    void SetColumnCondition(Context& c, float, float kilovolts, float current, float, const QString& file) override
    {
        JeolRloginSetColumnCondition(c, kilovolts, current, file);
    }
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override
    {
        JeolRloginChangeCrystal(c, motor, crystal);
    }
    bool GetCrystalStatus(Context& c, int motor) override { return JeolRloginGetCrystalStatus(c, motor); }
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override
    {
        JeolRloginGetCrystalPosition(c, motor, crystal);
    }
    void AutoFocus(Context& c) override { JeolRloginAutoFocus(c); }
    void FilamentStandby(Context& c, int mode) override { JeolRloginFilamentStandby(c, mode); }
    void ROMStartPeak(Context& c, int motor, float) override { JeolRloginROMStartPeak(c, motor); }
    bool ROMWaitPeak(Context& c, int motor) override { return JeolRloginROMWaitPeak(c, motor); }
    void StringClear(Context& c) override { JeolRloginStringClear(c, 0); }

private:
    struct Link {
        std::unique_ptr<RloginConnection> conn;
        bool stalled = false;      // its last wait ran out: the next blanking waits briefly
        bool resync = false;       // its last wait ran out: late replies may follow; resynchronise first
        int syncs = 0;             // resynchronisation markers sent
        bool overflowTold = false; // dropped text was logged (once per command)
        bool loggedIn = false;     // the shell prompt came while the login waited for "Password:"
        QString sent;              // the last shell line typed (its echo resets what follows)
        QStringList shellText;     // the shell's own lines since: neither echo, nor prompt, nor reply
        bool promptBack = false;   // the shell's prompt came back after them
        double peakDeadline = 0.0; // the peak search started on it must end by then (0: none)
    };
    // One wait on a connection: what ends it, its limit and its messages.
    struct Wait {
        QString routine;  // the failure's title
        double seconds = 0.0;
        // A complete line (after the shell's state has seen it): true ends the wait.
        std::function<bool(const QString& line)> line;
        // Checked on every pass and after every line: true ends the wait.
        std::function<bool()> done;
        // The text after the last complete line (a prompt without its line end): true ends the wait.
        std::function<bool(const QString& partial)> partial;
        // The shell's prompt coming back ends the wait as a failure: never, at
        // once, or only after the shell printed text of its own (a structured
        // command's reply comes after the prompt).
        enum class Prompt { Waits, Ends, EndsAfterText } prompt = Prompt::Waits;
        QString what;     // what was waited for
        QString timeout;  // the time-out message
        QString lost;     // appended to the lost-connection message
        bool login = false;       // failures are reported without blanking, with the text received
        bool hideStatus = false;  // a stop request hides the automation status window
        QStringList seen;         // the last lines received (for the login's messages)
    };
    // Runs a wait; false with the failure reported (or the stop request's error flag).
    bool wait(Context& c, int connection, Wait& w);
    // Notes what a line says about the shell's state (echo, prompt, text).
    void watch(int connection, const QString& line);
    // The shell came back to its prompt after text of its own, without a reply.
    bool shellAnswered(int connection) const;
    QString shellSaid(int connection) const;
    // "No WHAT on Jeol Rlogin interface [ i]: the shell answered "LINE" with "TEXT" and its prompt".
    QString noReply(int connection, const QString& what) const;
    // A plain command's output line: "ERROR", or the shell not knowing the
    // command, fails (reported); true then.
    bool shellError(Context& c, int connection, const QString& line);
    // Before a command on a connection whose last wait ran out: a comment line
    // whose echo comes after every late reply; what came before is dropped.
    bool resync(Context& c, int connection);
    // A reply line: parsed and filed in its mailbox; false (reported) when it cannot be.
    bool fileReply(Context& c, int connection, const QString& line);
    // Takes the waiting record's reply from its mailbox; true when there was one.
    bool claim(int wantedOption, JeolRloginRecord& waiting);
    // The monotonic clock of the waits and deadlines.
    static double now(Context& c);
    void typed(int connection, const QString& line);
    struct Mailbox {
        JeolRloginRecord slot[2];  // [0] "SET" replies, [1] the others; empty while commandName is empty
    };
    // A wait's limit: the given one, capped by Rlogin_ReplyTimeout when set.
    double limit(const Context& c, double seconds) const;
    // Reports a failure after blanking the beam (or saying it could not be blanked).
    void fail(Context& c, const QString& routine, const QString& text);
    // Reports a failure without blanking (start-up, shut-down, the crystal check, the blanking itself).
    void failPlain(Context& c, const QString& routine, const QString& text);
    // eos_pcd 1 on connection 0 without any report; true when the workstation accepted it.
    bool blankBeam(Context& c);
    // Reads what arrived on a connection and logs its socket errors.
    RloginConnection::State pump(Context& c, int connection);
    // The connection cannot carry anything any more (closed, lost, refused).
    bool unusable(int connection) const;
    QString lostText(int connection) const;
    // Reports a wait that ran out: the busy pointer goes first.
    void timedOut(Context& c, int connection, const QString& routine, const QString& text);
    // Sends a structured command and waits for its reply; false (reported) on failure.
    bool exchange(Context& c, const QString& routine, const QString& name, int option, int unit,
                  const QStringList& data, JeolRloginRecord& reply);
    // The host's error codes of a reply: false (reported) when it carries one.
    bool checkError(Context& c, const QString& routine, const JeolRloginRecord& reply, int k,
                    const QString& position = QString());
    bool checkCount(Context& c, const QString& routine, const JeolRloginRecord& reply, int expected);
    bool number(Context& c, const QString& routine, const QString& text, const QString& what, double& value);
    // A plain shell command on connection 0 followed by the prompt wait.
    bool shell(Context& c, const QString& text);
    // A stage axis (1 X, 2 Y, 3 Z) of motor.
    int axis(const Context& c, int motor) const;
    JeolRloginRecord& mailbox(int index, int unit, int option);
    void printRecord(Context& c, const JeolRloginRecord& r, bool outgoing);

    std::array<Link, kConnections> links_;
    std::vector<Mailbox> mailboxes_;  // index × unit
    QString password_;
    QString marker_ = QStringLiteral("]%>");
    QString terminator_ = QStringLiteral("\r\n");
    std::array<float, 14> target_{};     // per motor
    std::array<double, 14> deadline_{};  // per motor, monotonic, 0 none
    std::array<int, 6> requestedCrystal_{};
    std::array<double, 6> countStart_{};  // monotonic
    std::array<float, 6> countTime_{};
    ColumnCache cache_;
    bool crystalsDiffer_ = false;  // the start-up's crystal check failed only because the names differ
    bool blanking_ = false;   // the failure's blanking runs: no second blanking, no report
    bool silent_ = false;     // failures set the error flag only
    bool shortWait_ = false;  // waits end after a few seconds (blanking on a connection that just ran out)
};
