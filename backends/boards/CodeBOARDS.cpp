/*
 * Drives up to five counter-timer boards and two pulse-height analyser board groups through driver
 * interfaces kept in one BoardState, which is created on first use inside the context's run-time
 * data and dropped by BoardsClose. A channel numbered from 1 maps to a board handle and a counter
 * on that board: opening fills the handles, starting and reading counts look them up, and stopping
 * skips channels without a handle. The PHA side opens the hardware and gain/bias groups with
 * device names and counts from the settings, then writes per-scaler values combined with factors
 * from the scaler table. Most routines clear the error flag on entry and report under their own
 * name.
 */
#include "backends/boards/CodeBOARDS.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

namespace {

BoardState& state(Context& c)
{
    // Created lazily, so any routine may be called first; after BoardsClose resets it, the next
    // call starts again with no driver and no handles.
    if (!c.rt.boards) c.rt.boards = std::make_unique<BoardState>();
    return *c.rt.boards;
}

// The board handle of a channel, or 0 (reported with a stop icon when asked).
qint32 channelHandle(Context& c, int channel, CounterAddress& a, const QString& routine, bool report)
{
    BoardState& s = state(c);
    a = TCChannelAddress(s.boardCount, channel);
    // A handle exists only when a counter driver was made and the board is 1 to 5. For example, 12
    // channels on two boards put channel 12 on board 3, which TCOpenTimerCounter never opened, so
    // its handle is 0.
    const qint32 h = s.counter && a.board >= 1 && a.board <= 5 ? s.handle[size_t(a.board)] : 0;
    // TCStopTimerCounter passes report as false, so a missing handle there is silent; here the
    // error flag is also set directly.
    if (h == 0 && report) {
        IOMsgBox(c, QStringLiteral("Handle not initialized"), Mb::Critical, routine);
        c.ierror = true;
    }
    return h;
}

bool phaOpen(Context& c, const QString& routine, const QString& device, int boards, int channels, qint32& handle)
{
    c.ierror = false;
    BoardState& s = state(c);
    // The PHA driver is made once and shared by both board groups; only the handle differs.
    if (!s.pha) {
        QString error;
        s.pha = MakePhaBoardApi(c, error);
        if (!s.pha) {
            IOWarning(c, routine, error);
            return false;
        }
    }
    const qint32 h = s.pha->Open(device.toLatin1(), qint16(boards), qint16(channels));
    // Both 0 and -1 are refused as handles, and anything below -1 is the driver's error number, so
    // only positive handles are stored.
    if (h == -1 || h == 0) {
        IOWarning(c, routine, QStringLiteral("Invalid handle returned from PHA device driver"));
        return false;
    }
    if (h < -1) {
        IOWarning(c, routine,
                  QStringLiteral("Error returned from PHA device driver, (error number ") + QString::number(h) +
                      QStringLiteral(")."));
        return false;
    }
    handle = h;
    return true;
}

void phaSet(Context& c, const QString& routine, qint32 handle, int scaler, float f1, float v1, float f2, float v2)
{
    c.ierror = false;
    // Checked before the handle, so an out-of-range scaler is named as such even when nothing is
    // open.
    if (scaler < 1 || scaler > MAXSPEC) return IOWarning(c, routine, QStringLiteral("Scaler number is out of range"));
    BoardState& s = state(c);
    if (handle == 0 || !s.pha) return IOWarning(c, routine, QStringLiteral("PHA handle is not initialized"));
    const qint32 r = s.pha->Output(handle, qint16(scaler), f1, v1, f2, v2);
    if (r != 0)
        IOWarning(c, routine, QStringLiteral("Error ") + QString::number(r) + QStringLiteral(" returned from PHA device driver"));
}

void phaClose(Context& c, const QString& routine, qint32& handle)
{
    c.ierror = false;
    BoardState& s = state(c);
    if (handle == 0 || !s.pha) return;
    const qint32 r = s.pha->Close(handle);
    // The handle is forgotten before the result is checked, so a failed close is not tried again
    // and a later open starts from 0.
    handle = 0;
    if (r != 1)
        IOWarning(c, routine,
                  QStringLiteral("Error ") + QString::number(r) + QStringLiteral(" trying to close PHA device driver"));
}

}  // namespace

CounterAddress TCChannelAddress(int boardCount, int channel)
{
    // With one board, every channel is a counter on board 1: channel 7 is counter 6. With more
    // boards there are five counters per board: channel 7 is board 2, counter 1.
    if (boardCount <= 1) return {1, channel - 1};
    return {(channel - 1) / 5 + 1, (channel - 1) % 5};
}

int TCBoardCount(const QStringList& names)
{
    int n = 0;
    // Counts non-blank names, not leading ones: {"a", "", "b"} gives 2, which TCOpenTimerCounter
    // then refuses because name 2 is blank.
    for (int i = 0; i < names.size() && i < 5; ++i)
        if (!names[i].trimmed().isEmpty()) ++n;
    return n;
}

void TCOpenTimerCounter(Context& c, const QStringList& deviceNames, int channels)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TCOpenTimerCounter");
    BoardState& s = state(c);
    s.boardCount = TCBoardCount(deviceNames);
    // Zeroed first and set only at the end, so any failure below leaves the boards opened for no
    // channels.
    s.channels = 0;
    // The counted boards must be the first names in the list; a blank name before a later
    // non-blank one fails here.
    for (int i = 1; i <= s.boardCount; ++i)
        if (i > deviceNames.size() || deviceNames[i - 1].trimmed().isEmpty())
            return IOWarning(c, routine, QStringLiteral("No device name was specified for device board number") + MiscStr(i));
    if (s.boardCount == 0)
        return IOWarning(c, routine, QStringLiteral("No device name was specified for device board number") + MiscStr(1));
    // The counter driver persists across opens; only the first open makes it.
    if (!s.counter) {
        QString error;
        s.counter = MakeCounterTimerApi(c, error);
        if (!s.counter) return IOWarning(c, routine, error);
    }
    // A single board is opened with enough units for all channels at five counters each, so 12
    // channels give (12 - 1) / 5 + 1 = 3 units. Several boards are opened with one unit each.
    const qint16 units = s.boardCount > 1 ? qint16(1) : qint16((channels - 1) / 5 + 1);
    for (int i = 1; i <= s.boardCount; ++i) {
        const qint32 h = s.counter->Open(deviceNames[i - 1].trimmed().toLatin1(), units);
        if (h == 0) return IOWarning(c, routine, QStringLiteral("Zero handle returned from DCC20AX_Open"));
        if (h == -1) return IOWarning(c, routine, QStringLiteral("Invalid handle returned from DCC20AX_Open"));
        if (h < -1)
            return IOWarning(c, routine,
                             QStringLiteral("Error returned from DCC20AX_Open, (error number ") + QString::number(h) +
                                 QStringLiteral(")."));
        // Stored before the reset, so TCCloseTimerCounter still closes a board whose reset failed.
        s.handle[size_t(i)] = h;
        if (const qint32 r = s.counter->MasterReset(h); r != 0)
            return IOWarning(c, routine,
                             QStringLiteral("Error returned from DCC20AX_MasterReset (error code = ") + QString::number(r) +
                                 QStringLiteral("). Counter-timer hardware may be missing or not properly installed."));
    }
    s.channels = channels;
}

void TCStartTimerCounter(Context& c, int channel, float countTime, qint32 maxCount)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TCStartTimerCounter");
    CounterAddress a;
    const qint32 h = channelHandle(c, channel, a, routine, true);
    if (!h) return;
    BoardState& s = state(c);
    // Kept per channel for TCReadTimerCounter; a maximum of 0 or less sets no count limit.
    s.maxCount[channel] = maxCount;
    if (s.counter->LoadStart(h, qint16(a.counter), countTime) != 0)
        IOWarning(c, routine, QStringLiteral("Error returned from DCC20AX_LoadStart"));
}

bool TCReadTimerCounter(Context& c, int channel, float& counts, float& elapsed)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TCReadTimerCounter");
    CounterAddress a;
    const qint32 h = channelHandle(c, channel, a, routine, true);
    if (!h) return false;
    BoardState& s = state(c);
    // Status is read before time and count. A channel whose count reached its maximum reports
    // finished even while its timer runs: a maximum of 1000 and a count of 1000 give true.
    bool finished = s.counter->Status(h, qint16(a.counter)) != 0;
    const double t = s.counter->ReadElapsedTime(h, qint16(a.counter));
    // A negative time counts as a driver failure, so counts and elapsed keep their old values and
    // false is returned.
    if (t < 0.0) {
        IOWarning(c, routine, QStringLiteral("Negative elapsed time from DCC20AX_ReadElapsedTime"));
        return false;
    }
    elapsed = float(t);
    const qint32 n = s.counter->ReadCount(h, qint16(a.counter));
    counts = float(n);
    const auto m = s.maxCount.find(channel);
    if (m != s.maxCount.end() && m->second > 0 && n >= m->second) finished = true;
    return finished;
}

void TCStopTimerCounter(Context& c, int channel)
{
    c.ierror = false;
    CounterAddress a;
    // With report false, a channel without a handle is skipped silently, and the StopCounter
    // result is not checked.
    if (const qint32 h = channelHandle(c, channel, a, QStringLiteral("TCStopTimerCounter"), false))
        state(c).counter->StopCounter(h, qint16(a.counter));
}

void TCStopAll(Context& c, int channels)
{
    for (int n = 1; n <= channels; ++n) TCStopTimerCounter(c, n);
}

void TCCloseTimerCounter(Context& c)
{
    c.ierror = false;
    BoardState& s = state(c);
    // Slots 1 to 5 are all visited whatever boardCount is. Each handle is zeroed before its Close,
    // and the first Close that does not return 1 ends the loop with a warning, leaving channels
    // unchanged.
    for (int i = 1; i <= 5; ++i) {
        const qint32 h = s.handle[size_t(i)];
        if (h == 0 || !s.counter) continue;
        s.handle[size_t(i)] = 0;
        if (s.counter->Close(h) != 1)
            return IOWarning(c, QStringLiteral("TCCloseTimerCounter"), QStringLiteral("Error returned from DCC20AX_Close"));
    }
    s.channels = 0;
}

void PHAInitHardware(Context& c)
{
    const Settings& s = c.settings;
    phaOpen(c, QStringLiteral("PHAInitHardware"), s.PHAHardwareDeviceName, s.PHAHardwareNumberofBoards,
            s.PHAHardwareNumberofChannels, state(c).phaHardware);
}

void PHAInitGainBias(Context& c)
{
    const Settings& s = c.settings;
    phaOpen(c, QStringLiteral("PHAInitGainBias"), s.PHAGainBiasDeviceName, s.PHAGainBiasNumberofBoards,
            s.PHAGainBiasNumberofChannels, state(c).phaGainBias);
}

// The integral/differential and dead-time boards have no driver calls.
void PHAInitInteDiff(Context& c) { c.ierror = false; }
void PHAInitDeadtime(Context& c) { c.ierror = false; }
void PHASetPHAInteDiff(Context& c, int, int) { c.ierror = false; }
void PHASetPHADeadtime(Context& c, int, float) { c.ierror = false; }
void PHACloseInteDiff(Context& c) { c.ierror = false; }
void PHACloseDeadtime(Context& c) { c.ierror = false; }

void PHASetPHAHardware(Context& c, int scaler, float baseline, float window)
{
    const bool inRange = scaler >= 1 && scaler <= MAXSPEC;
    // An out-of-range scaler reads row 0 only to have a row to refer to; phaSet then refuses the
    // scaler before anything is sent.
    const ScalerRow& r = c.model.scalers[size_t(inRange ? scaler : 0)];
    // The factors come from the scaler table and the values from the caller: the driver gets the
    // baseline factor and baseline, then the window factor and window.
    phaSet(c, QStringLiteral("PHASetPHAHardware"), state(c).phaHardware, scaler, r.phaBaselineFactor, baseline,
           r.phaWindowFactor, window);
}

void PHASetPHAGainBias(Context& c, int scaler, float gain, float bias)
{
    const bool inRange = scaler >= 1 && scaler <= MAXSPEC;
    const ScalerRow& r = c.model.scalers[size_t(inRange ? scaler : 0)];
    phaSet(c, QStringLiteral("PHASetPHAGainBias"), state(c).phaGainBias, scaler, r.phaGainFactor, gain, r.phaBiasFactor,
           bias);
}

void PHACloseHardware(Context& c) { phaClose(c, QStringLiteral("PHACloseHardware"), state(c).phaHardware); }
void PHACloseGainBias(Context& c) { phaClose(c, QStringLiteral("PHACloseGainBias"), state(c).phaGainBias); }

void BoardsOpen(Context& c, int channels, bool pha)
{
    c.ierror = false;
    // Counter-timers are opened only when channels are asked for, and their failure returns before
    // any PHA board is opened.
    if (channels > 0) {
        TCOpenTimerCounter(c, c.settings.CounterTimerDeviceNames, channels);
        if (c.ierror) return;
    }
    if (!pha) return;
    const Settings& s = c.settings;
    // Each group opens only when the settings mark it present and no earlier group failed.
    if (s.PHAHardwarePresent) PHAInitHardware(c);
    if (!c.ierror && s.PHAGainBiasPresent) PHAInitGainBias(c);
    if (!c.ierror && s.PHAInteDiffPresent) PHAInitInteDiff(c);
    if (!c.ierror && s.PHADeadtimePresent) PHAInitDeadtime(c);
}

void BoardsClose(Context& c)
{
    // With nothing ever opened, or already closed, the error flag is left untouched.
    if (!c.rt.boards) return;
    // Every close is tried even after one fails. Each close clears the flag on entry, so failures
    // are gathered here and restored at the end.
    bool failed = false;
    TCCloseTimerCounter(c);
    failed |= c.ierror;
    PHACloseHardware(c);
    failed |= c.ierror;
    PHACloseGainBias(c);
    failed |= c.ierror;
    PHACloseInteDiff(c);
    PHACloseDeadtime(c);
    // Dropping the state destroys both drivers (a library adapter unloads its library with it) and
    // forgets every handle and maximum.
    c.rt.boards.reset();
    c.ierror = failed;
}
