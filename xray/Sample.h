#pragma once
// The sample record: the analytical set-up that counting, peak centering,
// wavescans, PHA scans and calibration work on. Element k (1-based) describes
// scaler k. Built from the acquisition setup by WaveMakeSample.
#include <QDateTime>
#include <QString>
#include <QVector>
#include <array>

constexpr int MAXCHAN = 40;   // elements per sample
constexpr int MAXINTEG = 50;  // integrated-intensity data lines per element

template <typename T>
using PerElement = std::array<T, MAXCHAN + 1>;  // index 0 unused

struct Sample {
    int lastElm = 0;   // number of elements in use

    // column conditions of the sample
    float takeoff = 40.0f;
    float kilovolts = 15.0f;
    float beamCurrent = 30.0f;
    float beamSize = 2.0f;

    PerElement<QString> elsyms{};      // element symbol (for a tunable spectrometer, its scaler number as text)
    PerElement<QString> xrsyms{};      // x-ray line symbol
    PerElement<int> motorNumbers{};    // spectrometer (motor) number, 0 = fixed spectrometer
    PerElement<QString> crystalNames{};
    PerElement<float> twoD{};
    PerElement<float> k{};
    PerElement<float> onPeaks{};
    PerElement<float> hiPeaks{};
    PerElement<float> loPeaks{};

    // count times, seconds, and the maximum count
    PerElement<float> onPeakTimes{};
    PerElement<float> hiPeakTimes{};
    PerElement<float> loPeakTimes{};
    PerElement<float> wavescanTimes{};
    PerElement<float> peakingTimes{};
    PerElement<float> quickscanTimes{};
    PerElement<qint32> maxCounts{};

    // count results of data line 1 (counts, or counts per second when normalised)
    PerElement<float> onPeakCounts{};
    PerElement<float> hiPeakCounts{};
    PerElement<float> loPeakCounts{};
    float faradayBeam = 0.0f;          // beam current of data line 1
    float absorbedCurrent = 0.0f;      // absorbed current of data line 1

    // detector settings copied from the spectrometer table
    PerElement<float> deadtimes{};     // seconds
    PerElement<float> baselines{};
    PerElement<float> windows{};
    PerElement<float> gains{};
    PerElement<float> biases{};
    PerElement<int> inteDiffModes{};
    PerElement<QString> slitSizes{};
    PerElement<QString> slitPositions{};
    PerElement<QString> detectorModes{};

    // integrated intensities
    PerElement<float> integratedRanges{};
    PerElement<float> integratedSteps{};
    std::array<std::array<int, MAXINTEG + 1>, MAXCHAN + 1> integratedPoints{};
    // The points themselves, indexed [point][element][data line] (points from 1;
    // the arrays grow to the largest number of points stored).
    using IntegratedGrid = std::array<std::array<float, MAXINTEG + 1>, MAXCHAN + 1>;
    QVector<IntegratedGrid> integratedPositions;
    QVector<IntegratedGrid> integratedIntensities;  // counts per second
    QVector<IntegratedGrid> integratedCountTimes;

    // column conditions per element
    PerElement<float> elementKilovolts{};
    PerElement<float> elementBeamCurrents{};
    PerElement<float> elementBeamSizes{};
    PerElement<float> elementTakeoffs{};

    // demonstration instrument: simulated intensities, counts per second at the reference beam
    PerElement<float> demoPeak{};
    PerElement<float> demoBackground{};

    // Rows marked here are passed over when the spectrometers return to their
    // on-peak positions (MoveReturntoPeak); cleared when a row is set up.
    PerElement<int> skipMarks{};
};
