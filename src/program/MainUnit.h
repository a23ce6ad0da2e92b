#pragma once
// The main window, the state of the calibration run, and the run itself: set-up, level
// output, trimming and writing.

#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "program/Defaults.h"
#include "program/MeterHost.h"
#include "program/RunState.h"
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
// Ends the program for a stop request: at once, or after the step that is under way.
void RequestStop();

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
    // Beside "Write All Cal To Device" once the run is set up: the current channel alone.
    QPushButton* WriteOneButton = nullptr;
    QPushButton* RevertButton = nullptr;
    // At the window's far edge: the Meter window docked in this frame (hidden while empty).
    QWidget* MeterDock = nullptr;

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
    // "Write DAC N": the current channel's table, and with a meter its as left.
    void WriteOneButtonClick();
    // "Revert DAC N": the current channel's points back to those the set-up read.
    void RevertButtonClick();

    int32_t CurrentChannel() const;  // -1 while no DAC item is selected
    int CurrentLevel() const;        // -1 while no level item is selected
    // Corrects a point by an error in mV as "Correct mV Error" does: the same rule, the same
    // clamping, the same output.
    void CorrectByMillivolts(int32_t channel, int side, double millivolts);

    // `panel` docked at the window's far edge, the window wider (and taller where it needs)
    // by its size; again: its size taken again; nullptr: the window as it was before.
    void DockMeter(QWidget* panel);

    // The channel shown and driven at `level`, as clicks on its DAC item and level would.
    void ShowChannel(int32_t channel, int level);

  signals:
    // The level output has just driven `code` on `channel`.
    void OutputDriven(int32_t channel, int level, uint16_t code);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What the Meter window may ask of this window.
    MeterHost MeterHostOfThis();
    void BuildCalGroup(QGroupBox* group, Side side);
    // The run set-up's steps: the two questions (null: the range dialog was closed) and
    // the clearing loop, which returns the channels the board would not clear.
    const program::RangeChoice* AskRange(const std::optional<RunDefaults>& defaults);
    void AskChannels(const std::optional<RunDefaults>& defaults);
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
    // Writes these listed channels' tables; true when every one was written.
    bool WriteChannels(const std::vector<int32_t>& channels, bool all);
    // The DAC list's notes and the one-channel buttons, for the run as it stands.
    void ShowRunState();
    void AddChannelButtons();
    // A left-aligned group made `width` wide where there is room for it.
    void WidenGroup(QWidget* group, int width);
    void ConfirmCountEdit(QObject* sender, bool byEnter);

    std::array<QLineEdit*, 2> CalCountEdits{};
    std::array<QLineEdit*, 2> mVErrorEdits{};
    std::array<QPushButton*, 2> mVErrorButtons{};
    bool onShowArmed_ = true;
    bool placed_ = false;
    // A failed drive is told once, and again only after a drive has worked in between.
    bool driveFailureShown_ = false;
};
