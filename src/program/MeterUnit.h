#pragma once
// The bench meter at the desktop program (--meter): the meter of the run, opened in one
// place, the "Meter" tool window beside the main window (the live reading of the output
// that the main window drives, its error, U and verdict; "Correct From Meter"; "Trim All
// Automatically"), as found measured in the set-up, as left after the write, and the run's
// record. Without --meter none of it exists and the main window is as it always was.

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/Ranges.h"
#include "lab/Lab.h"
#include "procedure/Backup.h"
#include "procedure/Measure.h"
#include "program/MeterHost.h"
#include "program/Texts.h"
#include "record/Filing.h"

class QLabel;
class QPushButton;
class TBenchMeter;

// What the "Certificate" dialog takes for the run's draft certificate (--certificate).
struct CertificateDetails {
    std::optional<lab::LabProfile> profile;  // read when the dialog was answered
    std::string customer;
    std::string customerAddress;  // empty: the profile's customer register, if it has one
    std::string technician;
    std::optional<double> temperatureC;  // the ambient
    std::optional<double> humidityPercent;
};

// What --meter, --switch, --meter-model, --asset, --history and --certificate asked for;
// empty without --meter.
struct MeterChoice {
    std::string meter;  // a resource string, or "simulated"
    bool useSwitch = false;
    std::optional<std::string> model;
    record::HistoryOptions history;  // where the run is stored, and the board's asset ID
    // With --certificate: the run's record is a draft certificate; filled in by the dialog.
    std::optional<CertificateDetails> certificate = std::nullopt;
};
extern std::optional<MeterChoice> MeterOption;

// --meter's text for the simulated meter that the program starts itself.
inline constexpr char kSimulatedMeter[] = "simulated";

// Checks the choice as far as it can be without opening anything: an empty text when it is
// good, otherwise what is wrong, as a sentence naming the option.
std::string CheckMeterChoice(const MeterChoice& choice, bool simulatedBoard);

// True once the run's meter is open.
bool HaveMeter();
// Opens the run's meter for `range` (the one place where a meter is opened); false when it
// cannot be, which the user has been told.
bool OpenRunMeter(const calibration::OutputRange& range);
// The as-found pass of one channel, in quarter seconds, for the set-up's estimate.
int32_t AsFoundEstimate();
// Before a listed channel's calibration is removed: its table as the board holds it,
// measured at the test points. A meter fault is told once and ends the as-found passes.
void MeasureAsFound(int32_t channel);
// Shows the Meter window beside the window that `host` names: docked in its frame where the
// screen has room for both side by side.
void ShowMeterForm(const MeterHost& host);
// As left of each written channel; `written` in the order of the write.
int32_t AsLeftEstimate();
void VerifyAsLeft(const std::vector<uint32_t>& written);
// Where the meter says a listed channel stands: trimmed from the meter (its points are the
// fit's) or verified as left; nothing when the meter has told nothing of it.
std::optional<program::DacState> MeterStateOf(int32_t channel);
// A written channel's as left in words (its worst error and verdict, or why it was not
// measured); empty without a meter.
std::string AsLeftText(int32_t channel);
// The run's record (RUN.json, RUN.csv, report.html) in its run folder, with every listed
// channel as it stands; once every listed channel is written, stored in the history too.
// The report's path, or empty with `failure` set; `historyWarning` says why the run is not
// in the history yet.
std::string WriteMeterRecord(std::string& failure, std::string& historyWarning);
// Opens the run's meter again after its connection was lost: the same meter (the simulated
// one started anew), its identity checked again. Empty when it is back, else why not.
std::string ReconnectRunMeter();
// Back to no meter at all: the window, the worker and a simulated meter's process end.
void ResetMeterRun();

class TMeterForm : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TMeterForm)

  public:
    // Owned by `host.window`, a tool window that stays in front of it.
    TMeterForm(TBenchMeter& bench, MeterHost host);
    ~TMeterForm() override;

    QLabel* IdentityLabel = nullptr;
    QLabel* OutputLabel = nullptr;
    QLabel* ReadingLabel = nullptr;
    QLabel* NominalLabel = nullptr;
    QLabel* ErrorLabel = nullptr;
    QLabel* VerdictLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* AssetLabel = nullptr;  // with --asset: its last calibration and due date
    QPushButton* CorrectButton = nullptr;
    QPushButton* TrimAllButton = nullptr;
    QPushButton* ReconnectButton = nullptr;  // shown once the connection is lost
    QPushButton* DockButton = nullptr;       // "Float" while docked, "Dock" on its own

    void CorrectFromMeterClick();
    void TrimAllClick();
    void ReconnectClick();
    void DockButtonClick();
    // Docked in the main window's frame, at its side, where the screen has room for both
    // side by side; else (or `docked` false) a window of its own beside the main window.
    void SetDocked(bool docked);
    bool Docked() const { return docked_; }
    // The screen has room for the main window and this one side by side.
    bool RoomToDock() const;
    // The connection to the meter is gone: told, and what needs the meter disabled.
    void MeterLost(const QString& why);
    bool Lost() const { return lost_; }
    // The meter opened again: its readings from now on.
    void UseBench(TBenchMeter& bench);
    // The output that the main window drives now.
    void OutputDriven(int32_t channel, int level, uint16_t code);
    // The point the last "Correct From Meter" measured.
    const std::optional<procedure::VerifyPoint>& LastCorrection() const { return lastCorrection_; }
    // The live point shown now, from the readings since the output last changed.
    const std::optional<procedure::VerifyPoint>& LivePoint() const { return livePoint_; }
    bool Trimming() const { return trimming_; }
    TBenchMeter& Bench() const { return *bench_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnReading(quint64 generation, double volts, double rangeVolts, double nplc);
    void OnReadingFailed(quint64 generation, const QString& why, bool linkLost);
    void EnableButtons();
    void UpdateFocusPolicy();
    void Regrow();
    void ShowPoint(const procedure::VerifyPoint& point, const QString& how);
    void PlaceBesideOwner();
    double LevelNominal() const;
    void AskStop();
    // A reading of "Trim All Automatically" as it is taken.
    void ShowTrimReading(int32_t channel, uint16_t code, double volts);

    TBenchMeter* bench_;
    MeterHost host_;
    uint64_t generation_ = 0;  // of the readings of the output driven last
    int32_t channel_ = -1;
    int level_ = -1;
    uint16_t code_ = 0;
    std::vector<double> live_;  // the readings of the output since it last changed
    std::optional<procedure::VerifyPoint> livePoint_;
    std::optional<procedure::VerifyPoint> lastCorrection_;
    bool placed_ = false;
    bool trimming_ = false;
    bool stopAsked_ = false;
    bool lost_ = false;
    bool docked_ = false;
    int32_t trimChannel_ = -1;  // the channel being trimmed
};
extern TMeterForm* MeterForm;
