#pragma once
// The bench meter of a run: read continuously on a worker thread while nothing else uses it,
// and lent to the run's steps on the GUI thread, which alone drives the board. A reading
// taken across a change of the output is never shown as the new output's.

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "meter/Meter.h"

class TBenchMeter : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TBenchMeter)

  public:
    TBenchMeter(std::unique_ptr<meter::Meter> meter, std::chrono::milliseconds settling,
                QObject* parent = nullptr);
    ~TBenchMeter() override;

    // The meter, for the GUI thread alone, while the live reading is paused: a reading under
    // way ends first (the window is painted meanwhile; input is dropped). The lender may
    // drive the outputs: the readings after it are of a new generation.
    class Lease {
      public:
        explicit Lease(TBenchMeter& owner);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        meter::Meter& operator*() const { return *owner_.meter_; }
        meter::Meter* operator->() const { return owner_.meter_.get(); }

      private:
        TBenchMeter& owner_;
        std::unique_lock<std::mutex> lock_;
    };

    const meter::Identity& Identity() const { return identity_; }
    // The live reading on or off; off, no new reading starts.
    void SetLive(bool live);
    // The output under the leads changed: readings begun before now and the settling after
    // it are not of it. The generation of the readings of the new output.
    uint64_t OutputChanged();
    uint64_t Generation() const { return generation_.load(); }
    // The scanner point the live reading is taken on (-1: the leads are moved by hand).
    void SetSwitchPoint(int point);
    // A live reading is being taken now.
    bool ReadingUnderWay() const { return reading_.load(); }

  signals:
    // A live reading of the output of `generation`, with the settings it was taken with.
    void Reading(quint64 generation, double volts, double rangeVolts, double nplc);
    // `linkLost`: the connection to the meter is gone, and no reading will come until the
    // meter is opened again.
    void ReadingFailed(quint64 generation, const QString& why, bool linkLost);

  private:
    void Work();

    std::unique_ptr<meter::Meter> meter_;
    meter::Identity identity_;
    std::chrono::milliseconds settling_;
    std::mutex meterMutex_;  // held for every use of the meter
    std::mutex stateMutex_;  // guards what the worker waits for
    std::condition_variable wake_;
    bool live_ = false;
    bool quit_ = false;
    int leases_ = 0;
    int switchPoint_ = -1;
    int closedPoint_ = -1;  // the point the worker closed last; a lease forgets it
    std::chrono::steady_clock::time_point settledAt_{};
    std::atomic<uint64_t> generation_{1};
    std::atomic<bool> reading_{false};
    std::thread worker_;
};
