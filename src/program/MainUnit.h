#pragma once
// The main window, the state of the calibration run, and the run itself: set-up, level
// output, trimming and writing.

#include <QWidget>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/Protocol.h"
#include "program/Texts.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
namespace toolkit {
class RadioGroup;
}

inline constexpr int32_t kClearEstimatePerChannel = 20;  // quarter seconds
inline constexpr int32_t kWriteEstimatePerChannel = 54;  // quarter seconds
// The name the program gives itself in board locks and backups.
inline constexpr char kProgramName[] = "praxen-abscal";

// Side of a calibration point: the Tag of its group box and the index of the arrays.
enum Side : int { kSideLow = 0, kSideHigh = 1 };

struct TCalPoint {
    int32_t Low = 0;
    int32_t High = 0;
};

// The state of the run; it lives for the whole process.
extern uint32_t DeviceIndex;
extern int32_t DacCount;
extern std::string CalFilePath;
extern uint32_t SelectedMask;
extern std::array<TCalPoint, board::kMaxChannels> CalPoints;
extern int32_t SpanVolts;
extern int32_t ZeroLevelIndex;
extern bool UpdatingCounts;
extern std::array<bool, 2> EditPending;
extern bool LightScheme;
// The channels of the DAC group, in its order: set by the run set-up, never changed.
extern std::vector<int32_t> ListedChannels;
// Where the set-up backed up the listed channels' tables (empty: no backup was made), and
// the channels whose table is really in it.
extern std::string BackupFolder;
extern std::set<int32_t> BackedUpChannels;
// Listed channels that have no calibration in the board now: cleared by the set-up and
// not yet written.
extern std::set<int32_t> UncalibratedChannels;

// A request to stop from outside (SIGTERM, SIGHUP): the write loop ends after the current
// channel, and the program ends without asking; the run's journal says what is left.
extern bool StopRequested;
// Ends the program for a stop request: at once, or after the step that is under way.
void RequestStop();

// How the program was told which device library to load, as an option of praxen-cal:
// "--simulate", "--device-library 'PATH'" or empty (the maker's library). Set at start.
extern std::string LibraryOption;

// The board in use: DeviceIndex of the loaded device library.
board::Board TheBoard();
// The run's folder (its journal, and with a meter its record); empty before the backup.
std::string RunFolder();
// A listed channel's table file in the backup folder, as the journal has it; empty for none.
std::string BackupFileOf(int32_t channel);

class TMainForm;
extern TMainForm* MainForm;

// Drive all sixteen outputs to the 0 V count of the new range and set the board's range.
void PrepareBipolar();
void PrepareUnipolar();

// Puts the run's state back to what it is at program start (for a second run in one
// process, as the tests make): the board lock and the private folder go too.
void ResetRunState();

class TMainForm : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TMainForm)

  public:
    // Builds the window and runs FormCreate, which may show the device selection window.
    explicit TMainForm(QWidget* parent = nullptr);

    toolkit::RadioGroup* DACRadios = nullptr;
    toolkit::RadioGroup* LevelRadios = nullptr;
    QWidget* CalibratePanel = nullptr;
    QGroupBox* CalGroupHi = nullptr;
    QGroupBox* CalGroupLo = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QLineEdit* CalCountEditHi = nullptr;
    QLineEdit* mVErrorEditHi = nullptr;
    QPushButton* mVErrorButtonHi = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button9 = nullptr;
    QLineEdit* CalCountEditLo = nullptr;
    QLineEdit* mVErrorEditLo = nullptr;
    QPushButton* mVErrorButtonLo = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QPlainTextEdit* BlurbMemo = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* WriteAllButton = nullptr;

    void FormCreate();
    void FormShow();
    void FormResize();

    void StartCalibration();
    void CheckAllClick(QObject* sender);
    void UncheckAllClick(QObject* sender);

    void DACRadiosClick();
    void LevelRadiosClick();
    void OutputLevel(int32_t channel);

    void AdjustButtonClick(QObject* sender);
    void mVErrorButtonClick(QObject* sender);
    void mVErrorEditKeyPress(QObject* sender, char16_t& key);
    void CalCountEditChange(QObject* sender);
    void CalCountEditExit(QObject* sender);
    void CalCountEditKeyPress(QObject* sender, char16_t& key);

    void WriteAllButtonClick();

    int32_t CurrentChannel() const;  // -1 while no DAC item is selected
    int CurrentLevel() const;        // -1 while no level item is selected
    // Corrects a point by an error in mV as "Correct mV Error" does: the same rule, the same
    // clamping, the same output.
    void CorrectByMillivolts(int32_t channel, int side, double millivolts);

  signals:
    // The level output has just driven `code` on `channel`.
    void OutputDriven(int32_t channel, int level, uint16_t code);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildCalGroup(QGroupBox* group, Side side);
    // The run set-up's steps: the two questions (null: the range dialog was closed) and
    // the clearing loop, which returns the channels the board would not clear.
    const program::RangeChoice* AskRange();
    void AskChannels();
    // False when the user would rather keep the old calibration of channels that could
    // not be backed up.
    bool BackUpListedChannels();
    void ClearListedChannels();
    // The board lock, taken as soon as the board is chosen; false when another program
    // holds it (the user has been told).
    bool LockBoard();
    // An earlier run on the board that ended before it was done: the question, and the
    // backups uploaded again when the user says so.
    void OfferRecovery();
    int SideOf(QObject* control) const;
    void ConfirmCountEdit(QObject* sender, bool byEnter);

    std::array<QLineEdit*, 2> CalCountEdits{};
    std::array<QLineEdit*, 2> mVErrorEdits{};
    std::array<QPushButton*, 2> mVErrorButtons{};
    bool onShowArmed_ = true;
    bool placed_ = false;
    // A failed drive is told once, and again only after a drive has worked in between.
    bool driveFailureShown_ = false;
};
