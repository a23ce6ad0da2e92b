#pragma once
// A bench with the simulated meter on it, and the program told to use it (the test's
// target defines PRAXEN_SIM_EXE).

#include <string>
#include <utility>
#include <vector>

#include "Harness.h"
#include "SimMeterProcess.h"
#include "program/MeterUnit.h"

struct MeterBench {
    explicit MeterBench(std::vector<std::string> serverOptions = {"--time-scale", "50",
                                                                  "--idle-seconds", "120"})
        : server(PRAXEN_SIM_EXE, harness.BenchDir().toStdString(), std::move(serverOptions)) {
        MeterOption = MeterChoice{server.Resource(), true, std::nullopt, {}};
    }
    ~MeterBench() {
        ResetMeterRun();
        MeterOption.reset();
    }
    MeterBench(const MeterBench&) = delete;
    MeterBench& operator=(const MeterBench&) = delete;

    Harness harness;
    metertest::SimMeterServer server;
};
