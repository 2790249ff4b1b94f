#pragma once
// A back-end test on the simulated driver libraries in-process: a program
// directory fitted to the interface type, the model and settings read from
// it, the interface enabled, the injected library faults and the journal of
// library calls cleared before and after.
//
// Header only: the simulated libraries are linked into the core tests, not
// into this support library.
#include "TestSupport.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimProgramDir.h"
#include "sim/drivers/SimInProcess.h"

#include <gtest/gtest.h>

struct SimLibraryTest : ::testing::Test {
    TestBench bench;
    Context& c() { return bench.c(); }
    QStringList& calls() { return SimDriverCalls(); }

    // Call from SetUp: the program directory for interface type `type`.
    void prepare(int type)
    {
        CopyProgramFiles(bench.dir.path());
        QString error;
        ASSERT_TRUE(SimFitProgramDir(bench.dir.path(), *SimFindFrontEnd(type), error)) << error.toStdString();
        ASSERT_TRUE(SimLoadProgramDir(bench.dir.path(), c().model, c().settings, error)) << error.toStdString();
        c().model.interfaceType = type;
        c().settings.CommandPacingInterval = 0;
        c().flags.interfaceEnabled = true;
        SimDriverFaults::clear();
        calls().clear();
    }
    void TearDown() override { SimDriverFaults::clear(); }

    // Injects a library fault (the syntax of TELVORAN_SIM_DRIVER_FAULT).
    void fault(const QString& text)
    {
        QString error;
        ASSERT_TRUE(SimDriverFaults::set(text, error)) << error.toStdString();
    }
};
