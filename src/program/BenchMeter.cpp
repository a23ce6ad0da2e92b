/*
 * Reads the meter on a worker thread whenever live reading is on and no Lease is held, and the GUI
 * thread borrows the meter through a Lease. The worker waits on wake_ under stateMutex_, and every
 * setter notifies after changing that state. meterMutex_ is held for each use of the meter. Each
 * reading carries the generation seen when it was allowed to start, and both OutputChanged and a
 * Lease's end bump the generation, so receivers can drop readings of an older output.
 */
#include "program/BenchMeter.h"

#include <QCoreApplication>

#include "meter/MeterError.h"
#include "toolkit/Application.h"

namespace {
// After a failed reading the next one waits this long: a meter that is gone is not
// hammered, and a fault that clears shows soon.
constexpr std::chrono::milliseconds kRetryAfterFailure{1000};
constexpr std::chrono::milliseconds kLeasePollMs{5};
}  // namespace

// worker_ is declared last, so every other member is set before Work starts.
TBenchMeter::TBenchMeter(std::unique_ptr<meter::Meter> meter, std::chrono::milliseconds settling,
                         QObject* parent)
    : QObject(parent),
      meter_(std::move(meter)),
      identity_(meter_->Identity()),
      settling_(settling),
      worker_([this] { Work(); }) {}

TBenchMeter::~TBenchMeter() {
    {
        const std::lock_guard lock(stateMutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void TBenchMeter::SetLive(bool live) {
    {
        const std::lock_guard lock(stateMutex_);
        live_ = live;
    }
    wake_.notify_all();
}

uint64_t TBenchMeter::OutputChanged() {
    uint64_t generation = 0;
    {
        const std::lock_guard lock(stateMutex_);
        // A later change moves the deadline on, and the new generation wakes a worker that is
        // waiting on the old deadline.
        settledAt_ = std::chrono::steady_clock::now() + settling_;
        generation = ++generation_;
    }
    wake_.notify_all();
    return generation;
}

void TBenchMeter::SetSwitchPoint(int point) {
    {
        const std::lock_guard lock(stateMutex_);
        switchPoint_ = point;
    }
    wake_.notify_all();
}

void TBenchMeter::Work() {
    std::unique_lock state(stateMutex_);
    for (;;) {
        wake_.wait(state, [this] { return quit_ || (live_ && leases_ == 0); });
        if (quit_) return;
        // The output settles before a reading of it begins.
        const uint64_t generation = generation_.load();
        if (std::chrono::steady_clock::now() < settledAt_) {
            wake_.wait_until(state, settledAt_, [&] { return quit_ || generation_ != generation; });
            continue;
        }
        // This is a try, not a wait: a Lease may own the meter already, and its GUI thread must
        // still be able to take stateMutex_ for the setters. The 5 ms wait releases stateMutex_.
        std::unique_lock meterLock(meterMutex_, std::try_to_lock);
        if (!meterLock.owns_lock()) {
            wake_.wait_for(state, kLeasePollMs);
            continue;
        }
        const int point = switchPoint_ != closedPoint_ ? switchPoint_ : -1;
        state.unlock();
        reading_ = true;
        bool failed = false;
        try {
            if (point >= 0) {
                meter_->Close(point);
                const std::lock_guard lock(stateMutex_);
                closedPoint_ = point;
            }
            const meter::Reading r = meter_->Read();
            reading_ = false;
            meterLock.unlock();
            emit Reading(generation, r.volts, r.settings.rangeVolts, r.settings.nplc);
        } catch (const meter::MeterError& e) {
            reading_ = false;
            meterLock.unlock();
            failed = true;
            emit ReadingFailed(generation, QString::fromStdString(e.what()),
                               e.kind() == meter::MeterError::Kind::LinkLost);
        }
        state.lock();
        // After a failure only quit_ cuts the one-second pause short; other notifications leave it
        // waiting.
        if (failed) wake_.wait_for(state, kRetryAfterFailure, [this] { return quit_; });
    }
}

// leases_ rises first, so the worker starts no new reading while this lease waits for any reading
// under way.
TBenchMeter::Lease::Lease(TBenchMeter& owner) : owner_(owner) {
    {
        const std::lock_guard lock(owner_.stateMutex_);
        ++owner_.leases_;
    }
    lock_ = std::unique_lock(owner_.meterMutex_, std::defer_lock);
    // The GUI thread waits for a reading under way without freezing: painted, input dropped.
    while (!lock_.try_lock()) {
        if (toolkit::Application* app = toolkit::Application::Instance()) app->ProcessMessages();
        std::this_thread::sleep_for(kLeasePollMs);
    }
}

TBenchMeter::Lease::~Lease() {
    // The meter is freed before stateMutex_ is taken, so both are never held at once. The
    // generation bump marks later readings as of a new output.
    lock_.unlock();
    {
        const std::lock_guard lock(owner_.stateMutex_);
        --owner_.leases_;
        owner_.closedPoint_ = -1;  // the lender may have switched the meter elsewhere
        ++owner_.generation_;
    }
    owner_.wake_.notify_all();
}
