/*
 * Holds every site setting as a plain value-typed member, grouped by INI section, so that a whole
 * Settings object can be copied or passed at once. The counting code reads it directly: count
 * times, the Faraday and absorbed-current options, the backlash flag and the column-condition
 * method. The count-times dialog writes OnPeakCountTime, OffPeakCountTime and FaradayCountTime
 * back into it.
 */
#pragma once
// Site settings read from MIRANTEX.INI. One member per key, named as the key,
// initialised with the value the program uses when the key is missing (values
// that depend on the interface type are settled by the reader).
#include <QString>
#include <QStringList>
#include <QVector>

// An aggregate with no methods and no checks. Each member holds whatever the reader stored, and
// copying the struct copies every string and list in it.
struct Settings {
    // [General]
    float KiloVolts = 15.0f;
    // Together with KiloVolts above, these five column conditions start at the same numbers as
    // Model's ColumnConditions: 15, 40, 30, 2 and 400.
    float Takeoff = 40.0f;
    float BeamCurrent = 30.0f;
    float BeamSize = 2.0f;
    float Magnification = 400.0f;
    int OxideOrElemental = 2;
    int PeakCenterMethod = 1;
    bool DebugMode = false;
    // Text shown to the user until the file supplies its own. CustomText1..3 start empty, while
    // their labels have defaults.
    QString UserName = QStringLiteral("User Name");
    QString Title = QStringLiteral("File Title");
    QString Description = QStringLiteral("File Description");
    QString FileViewer = QStringLiteral("NOTEPAD.EXE");
    QString CustomLabel1 = QStringLiteral("Department");
    QString CustomLabel2 = QStringLiteral("Account #");
    QString CustomLabel3 = QStringLiteral("Group");
    QString CustomText1;
    QString CustomText2;
    QString CustomText3;
    QString SMTPServerAddress;
    QString SMTPAddressFrom;
    QString SMTPAddressTo;
    QString UseWavFileAfterAutomationString;

    // [Software]
    QString LogWindowFontName = QStringLiteral("Courier New");
    int LogWindowFontSize = 10;
    bool LogWindowFontBold = true;
    int AcquirePositionFontSize = 12;
    int AcquireCountFontSize = 12;
    // Kept as floats so that fractional intervals such as 0.5 and 0.2 survive the reading.
    float LogWindowInterval = 0.5f;
    float RealTimeInterval = 0.2f;
    float AutomateConfirmDelay = 10.0f;
    bool EnterPositionsRelative = false;
    bool UpdatePeakWaveScanPositions = false;
    int MaxMenuFileArray = 4;
    bool ExtendedFormat = false;
    int MACTypeFlag = 1;
    int PositionImportExportFileType = 1;
    int DeadtimeCorrectionType = 1;
    int AutoFocusStyle = 1;
    int AutoFocusInterval = 5;
    float BiasChangeDelay = 2.0f;
    bool UseEmpiricalPHADefaults = false;
    float KilovoltChangeDelay = 5.0f;
    float BeamCurrentChangeDelay = 5.0f;
    float BeamSizeChangeDelay = 5.0f;
    // A fixed 32-bit width. IniFile::integer returns values far outside 32 bits saturated, so a
    // reader can reject a buffer size that does not fit here instead of letting it wrap.
    qint32 LogWindowBufferSize = 512000;
    int CommandPacingInterval = 0;
    bool PeakOnAssignedStandards = false;
    bool PrintAnalyzedAndSpecifiedOnSameLine = false;
    bool NoMotorPositionLimitsChecking = false;
    QString UserDataDirectory;
    bool ExtendedMenu = false;
    bool AutoAnalyze = false;
    bool StatusAlwaysOnTop = false;
    bool FaradayAlwaysOnTop = false;
    float ColumnConditionChangeDelay = 10.0f;
    int SurferOutputVersionNumber = 6;
    bool SelPrintStartDoc = true;
    bool UseMultiplePeakCalibrationOffset = false;
    bool ControlSocket = true;  // the local control socket (another program of the user drives this one)

    // [Hardware]
    int InterfaceType = 0;
    // Model keeps counts of the same names. Scalers 1..fixed are fixed spectrometers, the next
    // tunable ones are driven by motors 1..tunable, and the stage motors follow. For example, 2
    // fixed, 3 tunable and 4 stage give scalers 1 to 5, motors 1 to 7, and X on motor 4.
    int NumberOfFixedSpecs = 0;
    int NumberOfTunableSpecs = 0;
    int NumberOfStageMotors = 0;
    bool JoyStickPresent = false;
    int JoyStickType = 0;
    int JoyStickXDeadBand = 2000;
    int JoyStickYDeadBand = 2000;
    int JoyStickZDeadBand = 2000;
    bool JoyStickXPolarity = false;
    bool JoyStickYPolarity = false;
    bool JoyStickZPolarity = false;
    int JoyStickXBufferSize = 1000;
    int JoyStickYBufferSize = 1000;
    int JoyStickZBufferSize = 100;
    int RotationMotorIndexNumber = 4;
    int RotationMotorDirectionType = 0;
    // CountDoCountTime reads SpecBacklashFlag. When it is set, a spectrometer motor that has
    // stopped on its on-peak position gets a backlash move before the count starts. Off-peak
    // positions and stage motors get none.
    bool SpecBacklashFlag = false;
    bool StageBacklashFlag = false;
    int SpecBacklashType = 1;
    int StageBacklashType = 1;
    bool FilamentStandbyPresent = false;
    int FilamentStandbyType = 0;
    bool EDSInterfacePresent = false;
    int EDSInterfaceType = 0;
    bool EDSThinWindowPresent = false;
    QString EDS_IPAddress;
    QString EDS_ServicePort;
    QString WDS_IPAddress;
    QString WDS_ServicePort;
    float WDS_Timeout = 5.0f;  // seconds a wait for the JEOL 8900 socket lasts at most
    QString Rlogin_IPAddress;
    QString Rlogin_Login;
    QString Rlogin_Password;
    // Seconds: when above 0, every wait on the rlogin connections ends after at most this long.
    float Rlogin_ReplyTimeout = 0.0f;
    bool OperatingVoltagePresent = false;
    int OperatingVoltageType = 0;
    float OperatingVoltageTolerance = 0.002f;
    bool BeamCurrentPresent = false;
    int BeamCurrentType = 0;
    float BeamCurrentTolerance = 0.02f;
    bool BeamSizePresent = false;
    int BeamSizeType = 0;
    bool MagnificationPresent = false;
    int MagnificationType = 0;
    bool AutoFocusPresent = false;
    int AutoFocusType = 0;
    bool ROMPeakingPresent = false;
    int ROMPeakingType = 0;
    // CountLoad reads CounterTimerType together with the interface type. With interface 1 and type
    // 0, FaradayCountTime is labelled a beam count time with two decimals; with any other pair it
    // is labelled beam averages, as a whole number.
    int CounterTimerType = 0;
    QString CounterTimerDeviceName = QStringLiteral("IOMapper0");
    int CounterTimerbeamChannel = 1;
    // Driver libraries of the HX boards (a path, or the word "simulated";
    // blank: none installed).
    QString MotionControllerLibrary;
    QString CounterTimerLibrary;
    QString PHALibrary;
    bool ReadOnlySpecPositions = false;
    bool ReadOnlyStagePositions = false;
    bool WriteOnlyPHAHardware = true;
    bool StageMotorsAlwaysOn = false;
    int SX50InterfaceBoardType = 1;
    QString SX50SEMDeviceName = QStringLiteral("IOMapper5");
    QString SX50WDSDeviceName = QStringLiteral("IOMapper6");
    QString SX50PreAcquireString;
    QString SX50PostAcquireString;
    int SX50nPacing = 2;
    bool SX50UseTripleRedundancyMotor = false;
    bool SX50UseTripleRedundancyCounter = false;
    bool SX50UseDriverLocking = false;
    // The SX50 driver library (a shared library path, or "simulated").
    QString SX50DriverLibrary;
    bool ColumnConditionPresent = false;
    int ColumnConditionType = 0;
    // CountStartCount passes ColumnConditionMethod and ColumnConditionString unchanged to
    // RealTimeSetConditions, along with the sample's takeoff, voltage, current and size.
    int ColumnConditionMethod = 0;
    QString ColumnConditionString;
    bool ScanRotationPresent = false;
    float ScanRotation = 0.0f;
    bool DetectorSlitSizePresent = false;
    int DetectorSlitSizeType = 0;
    bool DetectorSlitPositionPresent = false;
    int DetectorSlitPositionType = 0;
    bool DetectorModePresent = false;
    int DetectorModeType = 0;
    bool EdaxStagePresent = false;
    int EdaxStageType = 0;
    // The Elionix spectrometer and EDAX stage driver libraries (paths, or "simulated").
    QString ElionixDriverLibrary;
    QString EdaxStageDriverLibrary;
    bool TiltRotationPresent = false;
    int TiltRotationType = 0;
    bool MoveAllStageMotorsHardwarePresent = false;
    QString Jeol8900PreAcquireString;
    QString Jeol8900PostAcquireString;

    // [Image]
    bool ImageInterfacePresent = false;
    int ImageInterfaceType = 0;
    QString ImageInterfaceNameChan1 = QStringLiteral("Not Assigned");
    QString ImageInterfaceNameChan2 = QStringLiteral("Not Assigned");
    bool ImageInterfacePolarityChan1 = false;
    bool ImageInterfacePolarityChan2 = false;
    float ImageInterfaceImageIxIy = 1.0f;
    float ImageInterfaceCalKeV = 15.0f;
    float ImageInterfaceCalMag = 400.0f;
    float ImageInterfaceCalXMicrons = 300.0f;
    float ImageInterfaceCalYMicrons = 200.0f;
    QString ImageInterfaceADRange = QStringLiteral("bipolar5");
    int ImageInterfaceBaseAddress = 576;
    int ImageInterfaceProgrammableGain1 = 1;
    int ImageInterfaceProgrammableGain2 = 1;
    bool ImageInterfaceControlLogic = false;
    bool ImageInterfaceBeamXPolarity = false;
    bool ImageInterfaceBeamYPolarity = false;
    bool ImageInterfaceStageXPolarity = false;
    bool ImageInterfaceStageYPolarity = false;

    // [Faraday]
    bool FaradayCupPresent = false;
    // With FaradayCupPresent (the line above) set, CountDoCount takes the absorbed and Faraday
    // readings only after every scaler has finished. Without it, the absorbed reading runs
    // alongside the counts. The status window shows the beam messages only when the cup is
    // present.
    int FaradayCupType = 0;
    // The count time handed to every absorbed and Faraday measurement. CountSave accepts only
    // values above 0.
    float FaradayCountTime = 1.0f;
    float FaradayWaitInTime = 0.5f;
    float FaradayWaitOutTime = 0.5f;
    // CountStop passes 1 to RealTimeFaraday when this is set and 2 when it is clear. 2 is the
    // state CountStartCount puts the beam in to count, so clearing this flag leaves the beam on
    // the sample after a count.
    bool DefaultBlankBeamFlag = true;
    // When set, an extra Absorbed column is added to each count line, to the results row, to the
    // header and to the columns expected when log data are loaded.
    bool AbsorbedCurrentPresent = false;
    int AbsorbedCurrentType = 0;
    float MinimumFaradayCounts = 0.1f;
    // Each beam reading is divided by this factor, after the division by the count time when
    // normalising. A factor of 0 skips the division. For example, 2000 counts over 2 s with factor
    // 10 give 100.
    float FaradayCountsToCurrentFactor = 1.0f;
    float FaradayBeamCurrentSafeThreshold = 500.0f;
    bool FaradayStagePresent = false;
    float FaradayStagePositionsX = 0.0f;
    float FaradayStagePositionsY = 0.0f;
    float FaradayStagePositionsZ = 0.0f;
    float FaradayStagePositionsW = 0.0f;
    float FaradayStagePositionsT = 0.0f;
    float FaradayStagePositionsR = 0.0f;

    // [Counting]
    float OnPeakCountTime = 10.0f;
    // With OnPeakCountTime above, this is overwritten by CountSave from the count-times view, and
    // only values above 0 are accepted. CountLoad shows both with two decimals.
    float OffPeakCountTime = 5.0f;
    float PeakingCountTime = 8.0f;
    float WavescanCountTime = 6.0f;
    float QuickscanCountTime = 0.5f;

    // [PHA]
    bool PHAHardwarePresent = false;
    int PHAHardwareType = 0;
    QString PHAHardwareDeviceName = QStringLiteral("IOMapper1");
    int PHAHardwareNumberofBoards = 0;
    int PHAHardwareNumberofChannels = 0;
    bool PHAGainBiasPresent = false;
    int PHAGainBiasType = 0;
    QString PHAGainBiasDeviceName = QStringLiteral("IOMapper2");
    int PHAGainBiasNumberofBoards = 0;
    int PHAGainBiasNumberofChannels = 0;
    bool PHAInteDiffPresent = false;
    int PHAInteDiffType = 0;
    QString PHAInteDiffDeviceName = QStringLiteral("IOMapper3");
    int PHAInteDiffNumberofBoards = 0;
    int PHAInteDiffNumberofChannels = 0;
    bool PHADeadtimePresent = false;
    int PHADeadtimeType = 0;
    QString PHADeadtimeDeviceName = QStringLiteral("IOMapper4");
    int PHADeadtimeNumberofBoards = 0;
    int PHADeadtimeNumberofChannels = 0;
    float PHACountTime = 0.5f;
    int PHAIntervals = 20;

    // [Plot]
    float MinimumKLMDisplay = 0.5f;
    int GraphType = 1;

    // [Standards]
    int IncrementXForAdditionalPoints = 0;
    int IncrementYForReStandardizations = 0;
    int StandardPointsToAcquire = 5;
    // StageBitMapFile is split into this many names for StageBitMapFiles below. The four bound
    // vectors start empty.
    int StageBitMapCount = 0;
    QString StageBitMapFile;
    QVector<float> StageBitMapXmin;
    QVector<float> StageBitMapXmax;
    QVector<float> StageBitMapYmin;
    QVector<float> StageBitMapYmax;

    // [Serial]
    int Port = 1;
    int HandShaking = 1;
    int Baud = 9600;
    QString Parity = QStringLiteral("N");
    int DataBits = 8;
    int StopBits = 1;
    QString SerialDevice;        // device path; blank: Port names the device
    // Like WDS_Timeout and Rlogin_ReplyTimeout, a limit in seconds rather than a count of retries.
    float SerialTimeout = 5.0f;  // seconds a wait for an answer on the line lasts at most

    // [Standards] STDPOS1..STDPOS99 (kept, unused)
    QStringList StdPos;

    // Derived while reading
    QStringList CounterTimerDeviceNames;  // first five names of CounterTimerDeviceName
    // Filled by the reader rather than read from a key of its own, so it holds nothing until the
    // settings have been read.
    QStringList StageBitMapFiles;         // StageBitMapFile split into StageBitMapCount names
};
