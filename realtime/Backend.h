#pragma once
// The back-end contract: what every instrument back end offers the real-time
// layer. One class per interface type derives from Backend; the real-time
// layer (CodeREALTIME) is its only caller and holds exactly one for the run.
//
// This class is the dispatch matrix. Operations that every interface type
// implements are pure virtual. Every other operation has a default body that
// does what the layer does for an interface type without that routine: nothing,
// "outputs unchanged", 0, or True. A back end overrides what its instrument
// offers; interface-specific routing (the Elionix spectrometers with the EDAX
// stage, HX counting through the demonstration counters when CounterTimerType
// is not 0, that is without counter-timer boards) lives inside that back end's class.
//
// Every routine:
// - is called with arguments already validated by the layer, and for moves
//   already tested against the motor limits (unless the motor's limit-check
//   bypass flag is set);
// - takes and returns positions in motor units, count times in seconds, beam
//   currents in nA (counts with the HX counter when FaradayCountsToCurrentFactor
//   is 1), PHA values in the user's units;
// - clears the error flag on entry; on failure reports its own message through
//   IOMsgBox with its own name as title, sets the error flag and returns; it
//   never ends the program;
// - returns from a move, a counter start or a Faraday start as soon as the
//   instrument accepted it; status routines return true when the motor has
//   stopped, the count has finished, the crystal or detector change is done;
// - may wait for replies while yielding to the event loop (the layer raises
//   the interface-busy flag around calls that talk to the instrument).
#include <QString>
#include <QVector>

class Context;
struct Sample;

// What the operator chose for the column in the analytical conditions window,
// for the back ends that set the column (Backend::columnChoices).
struct ColumnChoices {
    // "Force Size" was ticked when the window was last accepted: SetConditions
    // sends the beam size even when it equals the size last sent.
    bool forceSize = false;
    // The column condition method differs from the one last used: the back end
    // sends everything again.
    bool methodChanged = false;
    // Sent to the instrument before and after an acquisition (SX50:
    // SX50PreAcquireString, SX50PostAcquireString as the window left them).
    QString preAcquireString;
    QString postAcquireString;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Prefix of the back end's routines ("Demo", "HX", "Jeol" ...).
    virtual QString prefix() const = 0;

    // True for back ends that the program drives in-process or through a board
    // driver (interface types 0 and 1): the layer raises the interface-busy flag
    // around their operating-mode and velocity reads only, never retries their
    // out-of-limits readings, does not show the hourglass while reading all
    // positions, and the idle position timer reads their positions every tick.
    virtual bool directlyAttached() const { return false; }
    // True when the simulation advances with the callers' polls rather than
    // with a clock (the demonstration): the layer then yields to the event loop
    // between polls instead of waiting RealTimeInterval seconds.
    virtual bool followsPolling() const { return false; }
    // True when the beam current is integrated by the instrument over the beam
    // count time (the HX counter): the layer then takes GetFaraday/GetAbsorbed's
    // reading, count time and done flag as they are, instead of averaging
    // FaradayCountTime single readings.
    virtual bool integratesBeamCurrent() const { return false; }
    // True when the layer reads a motor's position on every status read, so the
    // current position follows a moving motor (SX50, JEOL 8900 rlogin).
    virtual bool readsPositionWithStatus() const { return false; }
    // Channels of the counter-timer boards the layer opens after InitInterface
    // and closes after CloseInterface (0: none). By default the boards are
    // opened for the tunable spectrometers when CounterTimerType is not -1
    // and CounterTimerLibrary names a driver library (a laboratory that has
    // the boards says so there).
    virtual int counterTimerChannels(const Context& c) const;
    // False for an interface whose Faraday routine cannot insert the cup or
    // blank the beam (the JEOL 8900 socket): the layer then keeps the beam-on
    // flag set after every Faraday call, so that nothing claims the beam is off.
    virtual bool blanksBeam() const { return true; }
    // True when the layer also opens the PHA board groups that are present.
    virtual bool usesPhaBoards() const { return false; }

    // ---- interface start-up and shut-down ---------------------------------
    // Runs before the status window opens (the rlogin back end asks for a
    // missing password here). Failing ends start-up.
    virtual void PrepareInterface(Context&) {}
    virtual void InitInterface(Context& c) = 0;
    virtual void CloseInterface(Context& c) = 0;

    // ---- motors ------------------------------------------------------------
    virtual void MoveMotor(Context& c, int motor, float target) = 0;
    // How many seconds a move of the motor between the two positions takes by
    // the back end's own reckoning, when it knows its motors' speeds; negative
    // when it cannot say (the layer then follows the move at its polls only).
    virtual double moveSeconds(const Context&, int /*motor*/, float /*from*/, float /*to*/) const { return -1.0; }
    // W-skip flag 1 leaves the W motor alone. Other types: nothing sent.
    virtual void MoveStageMotors(Context&, int /*wSkip*/, float, float, float, float) {}
    virtual void GetMotorPosition(Context& c, int motor, float& position) = 0;
    // Other types: outputs unchanged.
    virtual void GetStageMotorPositions(Context&, float& /*x*/, float& /*y*/, float& /*z*/, float& /*w*/) {}
    // status: true when stopped. A back end may leave it unchanged when it has
    // nothing to say about the motor.
    virtual void GetMotorStatus(Context& c, int motor, bool& status) = 0;
    virtual void SetMotor(Context& c, int motor, float position) = 0;
    virtual void StopAllMotors(Context& c) = 0;
    virtual void FreeAllMotors(Context&) {}
    virtual float GetVelocity(Context&, int /*motor*/) { return 0.0f; }
    // 0 position mode, 1 velocity mode.
    virtual int GetOperatingMode(Context&, int /*motor*/) { return 0; }
    virtual void SetOperatingMode(Context&, int /*motor*/, int /*mode*/) {}
    // Called before each retry of a position reading that is out of limits
    // (attempt 1, 2, 3). True when a recovery command was sent; the layer then
    // waits 5 seconds before its own retry wait. The SX50 back end re-homes here.
    virtual bool RecoverOutOfLimits(Context&, int /*motor*/, int /*attempt*/) { return false; }

    // ---- counting and beam --------------------------------------------------
    // sample and row are used by the demonstration counters (simulated intensities).
    virtual void StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row,
                             const Sample& sample) = 0;
    // counts and time so far; returns done.
    virtual bool GetCounts(Context& c, int scaler, int row, float& counts, float& time) = 0;
    virtual void StopAllCounters(Context&) {}
    // mode 1 inserts the Faraday cup or blanks the beam, 2 removes it or unblanks.
    virtual void Faraday(Context& c, int mode) = 0;
    // beamCountTime is the HX counter's integration time (or the number of
    // averages); beamCurrent the nominal current the demonstration reads back.
    virtual void StartFaraday(Context& c, float beamCountTime, float beamCurrent) = 0;
    virtual void StartAbsorbed(Context& c, float beamCountTime, float beamCurrent) = 0;
    // One reading. Back ends that integrate (HX) also return the count time and
    // whether the measurement finished; the others leave countTime alone and
    // return true.
    virtual bool GetFaraday(Context& c, float& current, float& countTime) = 0;
    virtual bool GetAbsorbed(Context& c, float& current, float& countTime) = 0;
    // mode: integral/differential (-1 or 0); deadtime in seconds.
    virtual void SetPHAParameters(Context&, int /*scaler*/, float /*baseline*/, float /*window*/, float /*gain*/,
                                  float /*bias*/, int /*mode*/, float /*deadtime*/) {}
    // Other types: outputs unchanged.
    virtual void GetPHAParameters(Context&, int /*scaler*/, float& /*baseline*/, float& /*window*/, float& /*gain*/,
                                  float& /*bias*/, int& /*mode*/, float& /*deadtime*/) {}

    // ---- column, crystals, detectors ------------------------------------------
    // The operator's column choices of the run, read by SetConditions and
    // SetColumnCondition (and by the SX50's counter start and stop).
    static ColumnChoices columnChoices(const Context& c);
    // Takeoff, kilovolts, beam current (nA), beam size (microns).
    virtual void SetConditions(Context&, float /*takeoff*/, float /*kilovolts*/, float /*current*/, float /*size*/) {}
    // A named column condition. Back ends that only send the four values
    // (JEOL 8900 socket, SESAME, TRACOR) override this to call SetConditions.
    virtual void SetColumnCondition(Context&, float /*takeoff*/, float /*kilovolts*/, float /*current*/,
                                    float /*size*/, const QString& /*condition*/) {}
    virtual void ChangeCrystal(Context& c, int motor, const QString& crystal) = 0;
    // true when the change has finished.
    virtual bool GetCrystalStatus(Context& c, int motor) = 0;
    // Writes the crystal in place into crystal (callers pass the current crystal).
    virtual void GetCrystalPosition(Context& c, int motor, QString& crystal) = 0;
    // kind: 1 slit size, 2 slit position, 3 detector mode; option indexes.
    virtual void SetDetector(Context&, int /*kind*/, int /*scaler*/, int /*slitSize*/, int /*slitPosition*/,
                             int /*mode*/) {}
    virtual void MoveRowland(Context&, int /*motor*/, float /*position*/) {}
    // (A Rowland move's status has no back-end routine: the layer answers true.)

    // ---- stage tilt and rotation (degrees) ---------------------------------------
    virtual void SetTiltRotation(Context&, float /*tilt*/, float /*rotation*/) {}
    // Other types: outputs unchanged (the layer passes zeros).
    virtual void GetTiltRotation(Context&, float& /*tilt*/, float& /*rotation*/) {}
    virtual bool GetTiltRotationStatus(Context&) { return true; }

    // ---- peaking hardware and the rest -------------------------------------------
    virtual void AutoFocus(Context&) {}
    // mode 1 standby on, 2 off.
    virtual void FilamentStandby(Context&, int /*mode*/) {}
    // The instrument's own peak search; size is the scan half-width in motor units.
    virtual void ROMStartPeak(Context&, int /*motor*/, float /*size*/) {}
    virtual bool ROMWaitPeak(Context&, int /*motor*/) { return true; }
    // Points of the last search (positions and counts); other types: nothing.
    virtual void ROMGetData(Context&, int /*motor*/, QVector<float>& /*positions*/, QVector<float>& /*counts*/) {}
    virtual void StringClear(Context&) {}
    virtual void UpdateRemoteDisplay(Context&, int /*scaler*/, const QString& /*element*/, const QString& /*xray*/,
                                     const QString& /*crystal*/) {}
    virtual void UpdateConversion(Context&, int /*motor*/, const QString& /*crystal*/) {}
};
