/*
 * Implements the main calibration window and the run it drives. The constructor builds the DAC and
 * level radio groups, a high and a low trim group with step buttons, count and millivolt edits, an
 * instruction memo and a write button, and FormCreate then finds and locks a board. After the
 * first show, an idle callback starts StartCalibration once: recovery of interrupted runs, the
 * range and channel dialogs, backup, journal, then clearing of the chosen channels. Each selection
 * or edit then drives the current channel from CalPoints, and WriteChannels uploads tables,
 * updating the shared channel sets that ShowRunState and closeEvent read.
 */
#include "program/MainUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "board/BoardLock.h"
#include "board/Protocol.h"
#include "calibration/Counts.h"
#include "calibration/Millivolts.h"
#include "calibration/Plausibility.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Backup.h"
#include "procedure/Journal.h"
#include "procedure/Recovery.h"
#include "procedure/SetUp.h"
#include "procedure/WriteTables.h"
#include "program/CertificateUnit.h"
#include "program/Defaults.h"
#include "program/DetectUnit.h"
#include "program/MeterUnit.h"
#include "program/Texts.h"
#include "program/TheseUtils.h"
#include "program/WaitUnit.h"
#include "record/RunEvent.h"
#include "toolkit/Application.h"
#include "toolkit/Errors.h"
#include "toolkit/Form.h"
#include "toolkit/Layout.h"
#include "toolkit/RadioGroup.h"
#include "toolkit/Screen.h"
#include "toolkit/Tag.h"

// Set by the constructor to the one main window.
TMainForm* MainForm = nullptr;

namespace {

const char* const kMainCaption = "Praxen Absolute Calibration";
constexpr int kClientWidth = 896;
constexpr int kClientHeight = 320;
constexpr int kDacRadiosWidth = 64;
constexpr int kDacRadiosStatesWidth = 136;  // with each channel's note
constexpr int kChannelButtonHeight = 28;    // "Write DAC N", "Revert DAC N"
constexpr int kLevelRadiosWidth = 96;
constexpr int kLevelRadiosMeterWidth = 168;  // with the live reading's error
constexpr int kLeastMemoWidth = 160;         // what the memo keeps when groups widen
constexpr int kCalibratePanelWidth = 144;
constexpr int kGroupHeight = 160;
constexpr int kBlurbWidth = 416;
constexpr int kButtonPanelWidth = 176;
constexpr int kButtonPanelBorder = 8;

#ifndef PRAXEN_VERSION
// Used only when the build defines no version macro.
#define PRAXEN_VERSION "0"
#endif

// The private folder of Cal.txt and the board lock: held for the whole run.
std::unique_ptr<platform::PrivateFolder> CalFolder;
// Filled by LockBoard and released by ResetRunState, so the board stays locked for the whole run.
std::optional<board::BoardLock> BoardLockHeld;
// A step that blocks input is under way: a stop request waits for its end.
bool StepUnderWay = false;

// The range and channel dialogs.
constexpr int kRangeDialogWidth = 112;
constexpr int kRangeDialogHeight = 136;
constexpr int kDialogMargin = 8;
constexpr int kDialogButtonWidth = 96;
constexpr int kDialogButtonHeight = 24;
constexpr int kChannelDialogWidth = 312;
constexpr int kChannelRow = 24;
constexpr int kChannelButtonStep = 32;
// This is the height below the checkbox rows: an 8-pixel margin, three buttons 32 apart of which
// the last ends 88 below the first, and another 8-pixel margin, 104 in all.
constexpr int kChannelDialogExtra = 104;
constexpr int kCheckBoxHeight = 16;
constexpr int kMemoLeft = 112;
constexpr int kChannelColumn = 104;  // from one column of boxes to the next
constexpr int kMemoWidth = 192;

// Colours of a count edit while typing, as 0x00BBGGRR: dark and light of each outcome.
struct ColourPair {
    uint32_t dark;
    uint32_t light;
};
constexpr ColourPair kNotANumberColours{0x00000040, 0x00C0C0FF};
constexpr ColourPair kOutOfRangeColours{0x00002020, 0x0000FFFF};
constexpr ColourPair kInRangeColours{0x00400000, 0x00FFC0C0};

// The low byte is taken as red, the next as green and the next as blue; the top byte is ignored.
QColor FromBgr(uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

// This serves as a rough brightness for telling a dark-on-light scheme from a light-on-dark one.
int ColourSum(const QColor& colour) {
    return colour.red() + colour.green() + colour.blue();
}

// A text of the tools' own, as a sentence of its own in a message.
QString Sentence(const std::string& text) {
    QString sentence = QString::fromStdString(text);
    // Only the first character is upper-cased; an empty text gives just ".".
    if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
    return sentence + QStringLiteral(".");
}

// The program's CR LF texts as a Qt text.
QString FromCrLf(const std::string& text) {
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Sets UpdatingCounts for the lifetime of the guard.
class UpdatingCountsScope {
  public:
    // While the guard lives, CalCountEditChange returns at once, so counts the program writes into
    // the edits are not taken as typing.
    UpdatingCountsScope() { UpdatingCounts = true; }
    ~UpdatingCountsScope() { UpdatingCounts = false; }
    UpdatingCountsScope(const UpdatingCountsScope&) = delete;
    UpdatingCountsScope& operator=(const UpdatingCountsScope&) = delete;
};

// Returns ListedChannels as unsigned numbers, in the same order, for the procedure calls.
std::vector<uint32_t> ListedBoardChannels() {
    return {ListedChannels.begin(), ListedChannels.end()};
}

toolkit::Application& App() {
    return *toolkit::Application::Instance();
}

}  // namespace

// The results of the range calls are not examined: the set-up goes on whatever they return.
void PrepareBipolar() {
    TheBoard().PrepareRange(true);
    // With a bipolar range, 0 V is the Mid level, and DACRadiosClick selects this level for each
    // newly chosen channel.
    ZeroLevelIndex = calibration::kLevelMid;
}
void PrepareUnipolar() {
    TheBoard().PrepareRange(false);
    // With a unipolar range, 0 V is the Min level.
    ZeroLevelIndex = calibration::kLevelMin;
}

// Resets the run values, the compatible-slot flags, the private folder, the board lock, the step
// flag and the meter run.
void ResetRunState() {
    ResetRunValues();
    CompatibleSlots = {};
    CalFolder.reset();
    BoardLockHeld.reset();
    StepUnderWay = false;
    ResetMeterRun();
}

// During a step only the flag is set, and the step's own checks end it, such as WriteChannels'
// stop callback and the check after OfferRecovery's recovery; otherwise the program ends at once.
void RequestStop() {
    StopRequested = true;
    if (!StepUnderWay) App().Terminate();
}

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    MainForm = this;
    toolkit::SetMainForm(this);
    setWindowTitle(QString::fromLatin1(kMainCaption));
    resize(kClientWidth, kClientHeight);

    // The groups dock left in creation order, so the DAC list comes first, then the levels, then
    // the trim panel, and the memo fills what remains.
    DACRadios = new toolkit::RadioGroup(QStringLiteral("DAC"), this);
    DACRadios->resize(kDacRadiosWidth, kClientHeight);
    toolkit::SetAlign(DACRadios, toolkit::Align::Left);

    LevelRadios = new toolkit::RadioGroup(QStringLiteral("Level"), this);
    // The items keep this order; LevelRadiosClick compares the index with the calibration level
    // constants.
    for (const char* caption : {"Max", "Mid", "Min"}) LevelRadios->AddItem(caption);
    LevelRadios->resize(kLevelRadiosWidth, kClientHeight);
    toolkit::SetAlign(LevelRadios, toolkit::Align::Left);

    CalibratePanel = new QWidget(this);
    CalibratePanel->resize(kCalibratePanelWidth, kClientHeight);
    toolkit::SetAlign(CalibratePanel, toolkit::Align::Left);
    CalGroupHi = new QGroupBox(QStringLiteral("High Cal"), CalibratePanel);
    // SideOf reads this tag back from each control's parent group to tell the two sides apart.
    toolkit::SetTag(CalGroupHi, kSideHigh);
    toolkit::SetBounds(CalGroupHi, 0, 0, kCalibratePanelWidth, kGroupHeight);
    CalGroupLo = new QGroupBox(QStringLiteral("Low Cal"), CalibratePanel);
    toolkit::SetTag(CalGroupLo, kSideLow);
    toolkit::SetBounds(CalGroupLo, 0, kGroupHeight, kCalibratePanelWidth, kGroupHeight);
    BuildCalGroup(CalGroupHi, kSideHigh);
    BuildCalGroup(CalGroupLo, kSideLow);

    BlurbMemo = new QPlainTextEdit(this);
    BlurbMemo->setReadOnly(true);
    BlurbMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    BlurbMemo->resize(kBlurbWidth, kClientHeight);
    toolkit::SetAlign(BlurbMemo, toolkit::Align::Client);

    // Aligned before the button panel: the docked Meter window takes the far edge.
    MeterDock = new QWidget(this);
    MeterDock->hide();
    toolkit::SetAlign(MeterDock, toolkit::Align::Right);

    Panel1 = new QWidget(this);
    Panel1->resize(kButtonPanelWidth, kClientHeight);
    toolkit::SetBorderWidth(Panel1, kButtonPanelBorder);
    toolkit::SetAlign(Panel1, toolkit::Align::Right);
    WriteAllButton = new QPushButton(QStringLiteral("Write All Cal To Device"), Panel1);
    // These bounds hold only until FormCreate makes the button fill the panel.
    toolkit::SetBounds(WriteAllButton, 8, 8, 160, 209);

    toolkit::On(DACRadios, &toolkit::RadioGroup::Click, this, [this] { DACRadiosClick(); });
    toolkit::On(LevelRadios, &toolkit::RadioGroup::Click, this, [this] { LevelRadiosClick(); });
    toolkit::On(WriteAllButton, &QPushButton::clicked, this, [this] { WriteAllButtonClick(); });

    FormCreate();
}

// Builds one trim group's controls and stores them in either the high or the low members. The side
// only picks those members; the handlers learn the side from the group's tag.
void TMainForm::BuildCalGroup(QGroupBox* group, Side side) {
    struct StepButton {
        const char* caption;
        int step;
        int top;
    };
    // Each button's step in counts becomes its tag; the captions are hex, so "+10h" adds 16.
    constexpr std::array<StepButton, 4> kSteps{
        {{"+10h", 16, 16}, {"+1h", 1, 32}, {"-1h", -1, 48}, {"-10h", -16, 64}}};
    std::array<QPushButton*, 4> buttons{};
    for (size_t i = 0; i < kSteps.size(); ++i) {
        auto* button = new QPushButton(QString::fromLatin1(kSteps[i].caption), group);
        toolkit::SetTag(button, kSteps[i].step);
        toolkit::SetBounds(button, 8, kSteps[i].top, 40, 16);
        // Each handler captures its own button, from which AdjustButtonClick reads the step and,
        // through the parent group, the side.
        toolkit::On(button, &QPushButton::clicked, this,
                    [this, button] { AdjustButtonClick(button); });
        buttons[i] = button;
    }

    auto* countEdit = new QLineEdit(group);
    toolkit::SetBounds(countEdit, 56, 33, 80, 21);
    toolkit::SetAnchors(countEdit, toolkit::akLeft | toolkit::akTop | toolkit::akRight);
    // eventFilter handles this edit's Enter key, its letter case and its focus loss.
    countEdit->installEventFilter(this);
    toolkit::On(countEdit, &QLineEdit::textChanged, this,
                [this, countEdit] { CalCountEditChange(countEdit); });

    auto* mvEdit = new QLineEdit(QStringLiteral("0"), group);
    toolkit::SetBounds(mvEdit, 8, 104, 89, 21);
    toolkit::SetAnchors(mvEdit, toolkit::akLeft | toolkit::akRight | toolkit::akBottom);
    // eventFilter handles Enter here, which works like the "Correct mV Error" button.
    mvEdit->installEventFilter(this);

    auto* mvButton = new QPushButton(QStringLiteral("Correct mV Error"), group);
    toolkit::SetBounds(mvButton, 8, 128, 128, 24);
    toolkit::SetAnchors(mvButton, toolkit::akLeft | toolkit::akRight | toolkit::akBottom);
    toolkit::On(mvButton, &QPushButton::clicked, this,
                [this, mvButton] { mVErrorButtonClick(mvButton); });

    auto* mvLabel = new QLabel(QStringLiteral("mV"), group);
    mvLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    toolkit::SetBounds(mvLabel, 104, 104, 32, 21);
    toolkit::SetAnchors(mvLabel, toolkit::akRight | toolkit::akBottom);

    auto* countsLabel = new QLabel(QStringLiteral("Counts"), group);
    countsLabel->setAlignment(Qt::AlignCenter);
    toolkit::SetBounds(countsLabel, 56, 56, 80, 24);
    toolkit::SetAnchors(countsLabel, toolkit::akLeft | toolkit::akTop | toolkit::akRight);

    if (side == kSideHigh) {
        std::tie(Button1, Button2, Button3, Button4) =
            std::tie(buttons[0], buttons[1], buttons[2], buttons[3]);
        CalCountEditHi = countEdit;
        mVErrorEditHi = mvEdit;
        mVErrorButtonHi = mvButton;
        Label1 = mvLabel;
        Label2 = countsLabel;
    } else {
        std::tie(Button6, Button7, Button8, Button9) =
            std::tie(buttons[0], buttons[1], buttons[2], buttons[3]);
        CalCountEditLo = countEdit;
        mVErrorEditLo = mvEdit;
        mVErrorButtonLo = mvButton;
        Label3 = mvLabel;
        Label4 = countsLabel;
    }
}

// ---------------------------------------------------------------- start-up and layout

void TMainForm::FormCreate() {
    // The button fills the panel; the channel buttons that AddChannelButtons docks at the bottom
    // later take their height from it.
    toolkit::SetAlign(WriteAllButton, toolkit::Align::Client);

    QFont messageFont = font();
    UseSystemMessageFont(messageFont);
    setFont(messageFont);

    // The handlers index these arrays with .at(side) on the side tag, low control first and high
    // control second.
    CalCountEdits = {CalCountEditLo, CalCountEditHi};
    mVErrorEdits = {mVErrorEditLo, mVErrorEditHi};
    mVErrorButtons = {mVErrorButtonLo, mVErrorButtonHi};

    // Cal.txt lives in a folder of the program's own: a shared name in the temporary folder
    // could belong to another user or another program. Without one, the error comes when
    // the file is written.
    try {
        CalFolder = std::make_unique<platform::PrivateFolder>(GetTempDirectory(), "praxen-abscal-");
        CalFilePath = CalFolder->Path() + platform::kPathSeparator + "Cal.txt";
    } catch (const platform::FileError&) {
        CalFilePath = GetTempDirectory() + "Cal.txt";
    }

    board::Library& library = board::Loaded();
    // This is the first choice of board. If it fails to report a compatible product ID, the
    // detection dialog chooses instead.
    DeviceIndex = board::ResolveBoard(library);
    uint32_t productId = 0;
    const board::Status status = TheBoard().QueryProductId(productId);
    if (!status.Ok() || !board::IsCompatibleProductId(productId)) {
        auto detectForm = std::make_unique<TDetectForm>(this);
        // Closing the dialog without Go ends the program before any lock is taken.
        if (detectForm->ShowModal() != toolkit::mrOk) {
            detectForm.reset();
            App().Terminate();
            return;
        }
        DeviceIndex = static_cast<uint32_t>(detectForm->SelectedIndex);
        detectForm.reset();
        // The lock is taken only once the board is known; if it fails, LockBoard has already ended
        // the program.
        if (!LockBoard()) return;
        // Not examined: a board chosen moments ago answered; a failed query leaves the
        // defined product ID 0, and so a DAC count of 0.
        TheBoard().QueryProductId(productId);
    } else if (!LockBoard()) {
        return;
    }

    // The DAC count sets how many boxes the channel dialog offers.
    DacCount = board::DacCountForProductId(productId);
    BlurbMemo->setPlainText(FromCrLf(program::InstructionsText()));
}

bool TMainForm::LockBoard() {
    try {
        // A BoardLockError is shown and the program ends with status 1; otherwise the lock stays
        // held in BoardLockHeld.
        BoardLockHeld.emplace(board::BoardLock::Acquire(DeviceIndex, kProgramName));
        return true;
    } catch (const board::BoardLockError& error) {
        // Before anything has changed on the board, which the other program is using.
        App().ShowException(QString::fromStdString(error.what()));
        App().Terminate(1);
        return false;
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // If any channels are cleared but not written, leaving needs a yes; a no keeps the window
    // open.
    if (!UncalibratedChannels.empty()) {
        const std::vector<int32_t> channels(UncalibratedChannels.begin(),
                                            UncalibratedChannels.end());
        if (!App().AskYesNo(FromCrLf(program::LeaveUncalibratedText(
                                channels, BackupFolder, LibraryOption, BackedUpChannels)),
                            App().Title(), toolkit::MessageIcon::Warning)) {
            event->ignore();
            return;
        }
    }
    if (MeterForm != nullptr) MeterForm->hide();
    // The run ends as the user chose: nothing is left for a recovery to do.
    if (RunJournal) {
        try {
            RunJournal->Finish();
        } catch (const platform::FileError&) {
            // The next start reads the channels back and finds them as they are.
        }
        RunJournal.reset();
    }
    QWidget::closeEvent(event);
}

// Finds journals of interrupted runs on this board. Unreadable journals and those of other boards
// are only reported; the user decides whether the channels in the plan are restored.
void TMainForm::OfferRecovery() {
    const board::BoardInfo info = TheBoard().Query();
    const procedure::RecoveryPlan plan = procedure::PlanRecovery(
        TheBoard(), {DeviceIndex, info.productId, info.name}, procedure::RunsFolder());
    std::vector<std::string> problems = plan.unreadable;
    problems.insert(problems.end(), plan.otherBoard.begin(), plan.otherBoard.end());
    if (!problems.empty())
        App().MessageBox(FromCrLf(program::RecoveryProblemsText(problems)), App().Title(),
                         toolkit::MessageIcon::Warning);
    if (plan.Empty()) {
        // Every channel they changed holds a table a run verified, uploaded or restored.
        if (!plan.journals.empty()) procedure::Recover(TheBoard(), plan, {});
        return;
    }
    std::vector<int32_t> channels;
    for (const uint32_t channel : plan.Channels())
        channels.push_back(static_cast<int32_t>(channel));
    if (!App().AskYesNo(FromCrLf(program::RecoveryQuestionText(DeviceIndex, channels)),
                        App().Title(), toolkit::MessageIcon::Warning, true))
        return;  // the journal stays for the next start
    std::vector<procedure::ChannelRecovery> results;
    {
        // Input is blocked and StepUnderWay is set, so a stop request waits until Recover returns.
        toolkit::InputBlock block;
        StepUnderWay = true;
        results = procedure::Recover(TheBoard(), plan, [](size_t i, size_t n) {
            // The remaining channels are multiplied by the per-channel estimate; for example, with
            // n = 4 and i = 1, three channels' worth is shown.
            WaitForm->ShowEstimate(static_cast<int32_t>(n - i) * kWriteEstimatePerChannel);
        });
        StepUnderWay = false;
    }
    WaitForm->hide();
    std::vector<program::ChannelFailure> failed;
    std::vector<int32_t> restored;
    for (const procedure::ChannelRecovery& r : results) {
        if (r.Ok())
            restored.push_back(static_cast<int32_t>(r.channel));
        else
            failed.push_back({static_cast<int32_t>(r.channel), r.error});
    }
    if (!restored.empty())
        App().MessageBox(FromCrLf(program::RecoveredText(DeviceIndex, restored)), App().Title(),
                         toolkit::MessageIcon::Information);
    if (!failed.empty())
        App().MessageBox(FromCrLf(program::RecoveryFailedText(failed)), App().Title(),
                         toolkit::MessageIcon::Error);
    // A stop asked for during recovery, which RequestStop held back, ends the program now.
    if (StopRequested) App().Terminate();
}

void TMainForm::showEvent(QShowEvent* event) {
    // Only the first show places the window.
    if (!placed_) {
        // A screen too small for the window: the memo gives way first.
        toolkit::FitToScreen(
            this,
            {kDacRadiosWidth + kLevelRadiosWidth + kCalibratePanelWidth + kButtonPanelWidth, 0});
        toolkit::CenterWindow(this, nullptr);
        placed_ = true;
        // The frame is known once the window manager has drawn it.
        QTimer::singleShot(0, this, [this] {
            toolkit::FitToScreen(this, minimumSize());
            toolkit::KeepOnScreen(this);
        });
    }
    QWidget::showEvent(event);
    // FormShow runs on a show only while the flag is set, and the flag is cleared first, so it
    // runs once per arming.
    if (onShowArmed_) {
        onShowArmed_ = false;
        FormShow();
    }
}

void TMainForm::FormShow() {
    // Started from idle processing, the set-up begins only after the window is shown and events
    // flow; StartCalibration removes this callback as its first step.
    App().SetOnIdle([this] { StartCalibration(); });
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TMainForm::FormResize() {
    // The high group above the low one; with an odd height the low group gets the extra pixel.
    const int left = 0;
    const int top = 0;
    const int right = CalibratePanel->width();
    const int bottom = CalibratePanel->height();
    // For example, a panel 321 high gives middle 160: the high group is 160 high and the low group
    // 161.
    const int middle = (top + bottom) / 2;
    toolkit::SetBounds(CalGroupHi, left, top, right - left, middle - top);
    toolkit::SetBounds(CalGroupLo, left, middle, right - left, bottom - middle);
}

// ---------------------------------------------------------------- run set-up

void TMainForm::StartCalibration() {
    // First of all: the dialogs below run idle processing, and the set-up must not restart.
    App().SetOnIdle({});
    OfferRecovery();
    // OfferRecovery may already have ended the program.
    if (App().Terminated()) return;
    // With --certificate: its details first, before anything of the run touches the board.
    if (!AskCertificate(this)) {
        App().Terminate();
        return;
    }

    uint32_t productId = 0;
    // The status is not examined; a failed query leaves 0, and the defaults are then looked up for
    // that ID.
    TheBoard().QueryProductId(productId);
    const std::optional<RunDefaults> defaults = LoadRunDefaults(productId);
    const program::RangeChoice* range = AskRange(defaults);
    // A null choice means the range dialog was closed, and the program ends.
    if (range == nullptr) {
        App().Terminate();
        return;
    }
    if (range->range->bipolar)
        PrepareBipolar();
    else
        PrepareUnipolar();
    // CorrectByMillivolts turns millivolts into counts against this span.
    SpanVolts = range->range->spanVolts;
    // With --meter: opened before anything is changed, for the as-found readings.
    if (MeterOption && !OpenRunMeter(*range->range)) {
        App().Terminate(1);
        return;
    }
    // The three level captions follow the chosen range.
    for (int level = 0; level < 3; ++level)
        LevelRadios->SetItemCaption(level, QString::fromUtf8(range->levelCaptions[level]));

    // Before the DAC items: they take their place at the start of the tab order below.
    AddChannelButtons();
    AskChannels(defaults);
    // If no channel is checked or the dialog was closed, SelectedMask stays 0 and the program
    // ends.
    if (SelectedMask == 0) {
        App().Terminate();
        return;
    }
    // The next run's defaults, chosen by the user this time.
    SaveRunDefaults(productId, {range->range->caption, ListedChannels});
    // Items added now would otherwise end the tab order; they belong at its start.
    QWidget::setTabOrder(DACRadios->Item(DACRadios->Count() - 1), LevelRadios->Item(0));

    // A declined backup or a journal failure ends the program with status 1 before any channel is
    // cleared.
    if (!BackUpListedChannels()) {
        App().Terminate(1);
        return;
    }
    ClearListedChannels();
    if (HaveMeter()) {
        // As found on disk at once; a failure shows at the write, which writes it again.
        std::string failure;
        std::string notStored;  // the set-up's record is not stored in the history
        WriteMeterRecord(failure, notStored);
    }

    DACRadios->setFocus();
    if (HaveMeter()) {
        // Room beside the level buttons for the reading's error.
        WidenGroup(LevelRadios, kLevelRadiosMeterWidth);
        ShowMeterForm(MeterHostOfThis());
    }
    // Setting -1 first makes the selection of item 0 a change, so DACRadiosClick drives the first
    // channel.
    DACRadios->SetItemIndex(-1);
    DACRadios->SetItemIndex(0);
}

// Returns the kRangeChoices entry whose modal result the dialog ended with, or null when none
// matches.
const program::RangeChoice* TMainForm::AskRange(const std::optional<RunDefaults>& defaults) {
    toolkit::Form dialog(this);
    dialog.setWindowTitle(QStringLiteral("Device Range"));
    dialog.SetPosition(toolkit::Position::MainFormCenter);
    dialog.SetClientSize(kRangeDialogWidth, kRangeDialogHeight);
    for (const program::RangeChoice& range : program::kRangeChoices) {
        auto* button = new QPushButton(QString::fromUtf8(range.range->caption), &dialog);
        toolkit::SetBounds(button, kDialogMargin, range.top, kDialogButtonWidth,
                           kDialogButtonHeight);
        // Each button closes the dialog with its choice's modal result.
        dialog.SetButtonModalResult(button, range.modalResult);
        // The last choice has the focus: Enter takes it, nothing else does.
        if (defaults && defaults->range == range.range->caption) {
            button->setDefault(true);
            button->setFocus();
        }
    }
    const int result = dialog.ShowModal();
    for (const program::RangeChoice& range : program::kRangeChoices)
        if (range.modalResult == result) return &range;
    return nullptr;  // the close box
}

void TMainForm::AskChannels(const std::optional<RunDefaults>& defaults) {
    toolkit::Form dialog(this);
    dialog.setWindowTitle(QStringLiteral("Channels To Calibrate"));
    dialog.SetPosition(toolkit::Position::MainFormCenter);
    // One column of boxes; on a screen too short for it, as many columns as it takes.
    const int roomRows =
        (toolkit::ClientRoom(&dialog).height() - kChannelDialogExtra) / kChannelRow;
    // For example, with room for 10 rows and 16 DACs: rows = 10, columns = 2, 104 pixels wider and
    // 10 × 24 + 104 = 344 high. With room for 20 rows there is one column of 16. A DacCount of 0
    // gives one row, one column and no boxes.
    const int rows = std::max(1, roomRows >= DacCount || roomRows <= 0 ? DacCount : roomRows);
    const int columns = DacCount > 0 ? (DacCount + rows - 1) / rows : 1;
    const int moreWidth = (columns - 1) * kChannelColumn;
    const int clientHeight = std::min(DacCount, rows) * kChannelRow + kChannelDialogExtra;
    dialog.SetClientSize(kChannelDialogWidth + moreWidth, clientHeight);

    // Created in tab order.
    std::vector<QCheckBox*> boxes;
    for (int32_t n = 0; n < DacCount; ++n) {
        auto* box = new QCheckBox(QString::fromStdString(program::ChannelCheckCaption(n)), &dialog);
        // The boxes fill down a column and then move right: channel n sits in column n / rows and
        // row n % rows.
        toolkit::SetBounds(box, kDialogMargin + n / rows * kChannelColumn,
                           n % rows * kChannelRow + kDialogMargin, kDialogButtonWidth,
                           kCheckBoxHeight);
        boxes.push_back(box);
    }
    // The last choice checked; "OK" still takes it only when the user presses it.
    if (defaults)
        for (const int32_t channel : defaults->channels)
            if (channel < DacCount) boxes.at(static_cast<size_t>(channel))->setChecked(true);
    const int buttonsTop = std::min(DacCount, rows) * kChannelRow + kDialogMargin;
    const auto addButton = [&](const char* caption, int top) {
        auto* button = new QPushButton(QString::fromLatin1(caption), &dialog);
        toolkit::SetBounds(button, kDialogMargin, top, kDialogButtonWidth, kDialogButtonHeight);
        return button;
    };
    QPushButton* checkAll = addButton("Check All", buttonsTop);
    toolkit::On(checkAll, &QPushButton::clicked, this,
                [this, checkAll] { CheckAllClick(checkAll); });
    QPushButton* uncheckAll = addButton("Uncheck All", buttonsTop + kChannelButtonStep);
    toolkit::On(uncheckAll, &QPushButton::clicked, this,
                [this, uncheckAll] { UncheckAllClick(uncheckAll); });
    QPushButton* ok = addButton("OK", buttonsTop + 2 * kChannelButtonStep);
    dialog.SetButtonModalResult(ok, toolkit::mrOk);
    ok->setDefault(true);
    auto* memo = new QPlainTextEdit(FromCrLf(program::ChannelMemoText()), &dialog);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The memo moves right by the extra columns' width and fills the client height between the
    // margins.
    toolkit::SetBounds(memo, kMemoLeft + moreWidth, kDialogMargin, kMemoWidth,
                       clientHeight - 2 * kDialogMargin);
    toolkit::SetAnchors(memo,
                        toolkit::akLeft | toolkit::akTop | toolkit::akRight | toolkit::akBottom);

    // This is reset before the dialog opens, so closing it leaves the mask at 0.
    SelectedMask = 0;
    if (dialog.ShowModal() != toolkit::mrOk) return;
    for (int32_t n = 0; n < DacCount; ++n) {
        if (!boxes[static_cast<size_t>(n)]->isChecked()) continue;
        // Bit n marks channel n. ListedChannels and the DAC items grow together in ascending
        // order, so DAC item i stands for ListedChannels[i].
        SelectedMask |= 1u << n;
        ListedChannels.push_back(n);
        DACRadios->AddItem(QString::number(n));
    }
}

// Backs up the listed channels, asks whether to go on if any backup failed, then opens the run
// journal with the manifest of good backups; false ends the run.
bool TMainForm::BackUpListedChannels() {
    procedure::Backup backup;
    {
        toolkit::InputBlock block;
        const board::Board board = TheBoard();
        const board::BoardInfo info = board.Query();
        backup = procedure::BackUp(board, {DeviceIndex, info.productId, info.name},
                                   ListedBoardChannels(), procedure::DefaultBackupsFolder(),
                                   {kProgramName, PRAXEN_VERSION}, {});
    }
    BackupFolder = backup.folder;
    for (const procedure::ChannelBackup& channel : backup.channels)
        if (channel.Ok()) BackedUpChannels.insert(static_cast<int32_t>(channel.channel));
    if (!backup.AllOk()) {
        std::vector<program::ChannelFailure> failed;
        for (const procedure::ChannelBackup& channel : backup.channels)
            if (!channel.Ok())
                failed.push_back({static_cast<int32_t>(channel.channel), channel.error});
        // A no ends the run before anything on the board has changed.
        if (!App().AskYesNo(FromCrLf(program::BackupFailedText(failed)),
                            QStringLiteral("Backup Failed"), toolkit::MessageIcon::Warning))
            return false;
    }
    // On disk before anything is cleared: what this run is about to change, and the backup
    // that undoes it.
    try {
        const board::BoardInfo info = TheBoard().Query();
        procedure::JournalRecord record;
        record.folder = procedure::MakeRunFolder(DeviceIndex);
        record.tool = {kProgramName, PRAXEN_VERSION};
        record.command = "desktop";
        record.board = {DeviceIndex, info.productId, info.name};
        RunJournal = std::make_unique<procedure::Journal>(std::move(record));
        procedure::BackupManifest manifest;
        manifest.folder = backup.folder;
        for (const procedure::ChannelBackup& channel : backup.channels)
            if (channel.Ok()) manifest.channels.push_back(channel);
        RunJournal->SetBackup(manifest);
        // A channel whose backup failed, which the user chose to go on without, is given the
        // BackedUp step with no table in the manifest.
        for (const int32_t channel : ListedChannels)
            if (manifest.Find(static_cast<uint32_t>(channel)) == nullptr)
                RunJournal->Set(static_cast<uint32_t>(channel), procedure::Step::BackedUp);
    } catch (const std::exception& error) {  // platform::FileError, no run folder
        App().MessageBox(FromCrLf(program::JournalFailedText(error.what(), ListedChannels)),
                         App().Title(), toolkit::MessageIcon::Error);
        // Without a journal nothing is cleared, and the run ends.
        RunJournal.reset();
        return false;
    }
    return true;
}

void TMainForm::ClearListedChannels() {
    const std::vector<uint32_t> channels = ListedBoardChannels();
    // There are two error codes per channel: the first entry's read goes at 2i and the last
    // entry's at 2i + 1.
    std::vector<uint32_t> readStatus(channels.size() * 2);
    procedure::ClearResult cleared;
    {
        toolkit::InputBlock block;
        cleared = procedure::ClearChannels(
            TheBoard(), channels,
            [&](size_t i) {
                // A channel's end points are read before its calibration is removed.
                const uint32_t m = channels[i];
                TCalPoint& point = CalPoints.at(m);
                point.Low =
                    ReadCalWord(DeviceIndex, static_cast<int32_t>(m), 0, calibration::kDefaultLow);
                // The error code is taken right after each read, before another call can replace
                // it.
                readStatus[2 * i] = platform::GetLastError();
                point.High = ReadCalWord(DeviceIndex, static_cast<int32_t>(m), board::kLastEntry,
                                         calibration::kDefaultHigh);
                readStatus[2 * i + 1] = platform::GetLastError();
                // Implausible values are replaced before they are kept. ReadPoints holds these
                // as-read points, which Revert goes back to and ShowRunState compares against.
                point.Low = calibration::PlausibleLow(point.Low);
                point.High = calibration::PlausibleHigh(point.High);
                ReadPoints.at(m) = point;
                // The estimate is the remaining channels times the clearing time plus the as-found
                // time.
                WaitForm->ShowEstimate(static_cast<int32_t>(channels.size() - i) *
                                       (kClearEstimatePerChannel + AsFoundEstimate()));
                // With a meter: the backup's table, still in the board, measured as found.
                MeasureAsFound(static_cast<int32_t>(m));
            },
            RunJournal.get());
    }
    WaitForm->hide();

    std::vector<program::ChannelStatus> notCleared;
    std::vector<program::UnreadEndPoints> unread;
    // Results line up with channels by index; a result list shorter than the channel list means
    // the journal stopped the clearing.
    for (size_t i = 0; i < cleared.channels.size(); ++i) {
        const procedure::ChannelClear& result = cleared.channels[i];
        const auto channel = static_cast<int32_t>(result.channel);
        // Only channels whose calibration was removed count as uncalibrated. closeEvent warns
        // about these, and Revert works only on them.
        if (result.cleared.Ok())
            UncalibratedChannels.insert(channel);
        else
            notCleared.emplace_back(channel, result.cleared.Code());
        // The first failing read's code is reported, together with flags that say which of the two
        // ends failed.
        const uint32_t failedRead =
            readStatus[2 * i] != 0 ? readStatus[2 * i] : readStatus[2 * i + 1];
        if (failedRead != 0)
            unread.push_back({program::StatusFailure(channel, failedRead), readStatus[2 * i] != 0,
                              readStatus[2 * i + 1] != 0});
    }
    if (!cleared.journalFailure.empty()) {
        std::vector<int32_t> untouched;
        // The channels after the last result were never touched.
        for (size_t i = cleared.channels.size(); i < channels.size(); ++i)
            untouched.push_back(static_cast<int32_t>(channels[i]));
        App().MessageBox(FromCrLf(program::JournalFailedText(cleared.journalFailure, untouched)),
                         App().Title(), toolkit::MessageIcon::Error);
    }
    // A channel that kept its old calibration would be trimmed through it and end wrong.
    if (!notCleared.empty())
        App().MessageBox(FromCrLf(program::ClearFailedText(notCleared)), App().Title(),
                         toolkit::MessageIcon::Error);
    // Defaults in place of what the board holds are a start far from right.
    if (!unread.empty())
        App().MessageBox(FromCrLf(program::EndPointsUnreadText(unread)), App().Title(),
                         toolkit::MessageIcon::Warning);
}

void TMainForm::CheckAllClick(QObject* sender) {
    // Checks every box in the button's own dialog.
    for (QObject* child : sender->parent()->children())
        if (auto* box = qobject_cast<QCheckBox*>(child)) box->setChecked(true);
}

void TMainForm::UncheckAllClick(QObject* sender) {
    for (QObject* child : sender->parent()->children())
        if (auto* box = qobject_cast<QCheckBox*>(child)) box->setChecked(false);
}

// ---------------------------------------------------------------- level output

int32_t TMainForm::CurrentChannel() const {
    const int item = DACRadios->ItemIndex();
    // No selection gives -1; otherwise item i maps to ListedChannels[i].
    return item < 0 ? -1 : ListedChannels.at(static_cast<size_t>(item));
}

int TMainForm::CurrentLevel() const {
    return LevelRadios->ItemIndex();
}

void TMainForm::DACRadiosClick() {
    if (DACRadios->ItemIndex() < 0) return;
    // Cleared first, so that selecting the 0 V level reacts even when it was selected.
    LevelRadios->SetItemIndex(-1);
    LevelRadios->SetItemIndex(ZeroLevelIndex);
}

void TMainForm::LevelRadiosClick() {
    const int32_t channel = CurrentChannel();
    if (channel < 0) return;
    const int level = LevelRadios->ItemIndex();
    if (level < 0) return;
    // At Min only the low group shows, at Max only the high group, and at Mid both.
    CalGroupHi->setVisible(level != calibration::kLevelMin);
    CalGroupLo->setVisible(level != calibration::kLevelMax);
    OutputLevel(channel);
}

void TMainForm::OutputLevel(int32_t channel) {
    const int level = LevelRadios->ItemIndex();
    if (level < 0) return;
    const TCalPoint& point = CalPoints.at(static_cast<size_t>(channel));
    // The output code is worked out from the level and both end points.
    const uint16_t code = calibration::LevelCode(level, point.Low, point.High);
    const board::Status status = TheBoard().Drive(static_cast<uint32_t>(channel), code);
    {
        // The scope keeps the count updates below from being taken as typing.
        UpdatingCountsScope updating;
        CalCountEditHi->setText(QString::fromStdString(calibration::FormatCount(point.High)));
        CalCountEditLo->setText(QString::fromStdString(calibration::FormatCount(point.Low)));
    }
    // The counts change whatever the board did; the user must know that the output did not.
    if (status.Ok()) {
        // One message is shown per run of failed drives, and a successful drive allows the next
        // one.
        driveFailureShown_ = false;
    } else if (!driveFailureShown_) {
        driveFailureShown_ = true;
        App().ShowException(
            QString::fromStdString(program::DriveFailedText(channel, status.Code())));
    }
    // Listeners and the Meter window hear of each drive, whether it succeeded or not.
    emit OutputDriven(channel, level, code);
    if (MeterForm != nullptr) MeterForm->OutputDriven(channel, level, code);
    ShowRunState();
}

void TMainForm::WidenGroup(QWidget* group, int groupWidth) {
    // The window grows where the screen has room, then the memo gives way; with room for
    // neither the group keeps its width.
    const int wider = groupWidth - group->width();
    const int screenRoom = std::max(0, toolkit::ClientRoom(this).width() - width());
    const int memoRoom = std::max(0, BlurbMemo->width() - kLeastMemoWidth);
    // For example, a group going from 64 to 136 is 72 wider. With 40 pixels of screen room and 100
    // of memo room, the window grows by 40 and the memo gives up 32. Nothing changes if the group
    // is already that wide or both rooms together fall short.
    if (wider <= 0 || wider > screenRoom + memoRoom) return;
    group->resize(groupWidth, group->height());
    resize(width() + std::min(wider, screenRoom), height());
    toolkit::Realign(this);
    toolkit::CenterWindow(this, nullptr);
}

void TMainForm::AddChannelButtons() {
    // Runs only once; after that the buttons exist.
    if (WriteOneButton != nullptr) return;
    // The DAC list gets room for each channel's note; the memo gives way where the screen
    // has no room for a wider window.
    WidenGroup(DACRadios, kDacRadiosStatesWidth);
    RevertButton = new QPushButton(Panel1);
    WriteOneButton = new QPushButton(Panel1);
    for (QPushButton* button : {RevertButton, WriteOneButton}) {
        button->resize(kButtonPanelWidth, kChannelButtonHeight);
        // The buttons dock at the bottom of the panel, and the write-all button, which fills the
        // panel, takes the rest.
        toolkit::SetAlign(button, toolkit::Align::Bottom);
        button->show();
    }
    // -1 gives the captions for no channel; ShowRunState puts in the current channel's captions.
    WriteOneButton->setText(QString::fromStdString(program::WriteOneCaption(-1)));
    RevertButton->setText(QString::fromStdString(program::RevertCaption(-1)));
    toolkit::On(WriteOneButton, &QPushButton::clicked, this, [this] { WriteOneButtonClick(); });
    toolkit::On(RevertButton, &QPushButton::clicked, this, [this] { RevertButtonClick(); });
    // Before "Write All Cal To Device" in the tab order, which stays the last: Shift+Tab from
    // the DAC list still reaches it, as the keyboard route has it.
    QWidget* before = WriteAllButton->previousInFocusChain();
    QWidget::setTabOrder(before, WriteOneButton);
    QWidget::setTabOrder(WriteOneButton, RevertButton);
    QWidget::setTabOrder(RevertButton, WriteAllButton);
    toolkit::Realign(Panel1);
    ShowRunState();
}

void TMainForm::ShowRunState() {
    // States are chosen in this order: meter state, failed, written, then trimmed when the points
    // differ from those read, else the default state.
    for (size_t i = 0; i < ListedChannels.size(); ++i) {
        const int32_t channel = ListedChannels[i];
        const TCalPoint& point = CalPoints.at(static_cast<size_t>(channel));
        const TCalPoint& read = ReadPoints.at(static_cast<size_t>(channel));
        program::DacState state;
        if (const std::optional<program::DacState> measured = MeterStateOf(channel))
            state = *measured;
        else if (FailedChannels.count(channel) != 0)
            state.step = program::DacState::Step::Failed;
        else if (WrittenChannels.count(channel) != 0)
            state.step = program::DacState::Step::Written;
        else if (point.Low != read.Low || point.High != read.High)
            state.step = program::DacState::Step::Trimmed;
        // A failed write wins over even a meter state.
        if (FailedChannels.count(channel) != 0) state.step = program::DacState::Step::Failed;
        DACRadios->SetItemNote(static_cast<int>(i),
                               QString::fromStdString(program::DacStateText(state)));
    }
    if (WriteOneButton == nullptr) return;
    const int32_t channel = CurrentChannel();
    WriteOneButton->setEnabled(channel >= 0);
    // Back to the points as read only before the channel is written.
    RevertButton->setEnabled(channel >= 0 && UncalibratedChannels.count(channel) != 0);
    if (channel < 0) return;
    WriteOneButton->setText(QString::fromStdString(program::WriteOneCaption(channel)));
    RevertButton->setText(QString::fromStdString(program::RevertCaption(channel)));
}

void TMainForm::RevertButtonClick() {
    const int32_t channel = CurrentChannel();
    if (channel < 0 || UncalibratedChannels.count(channel) == 0) return;
    // Goes back to the points read before clearing, then drives them.
    CalPoints.at(static_cast<size_t>(channel)) = ReadPoints.at(static_cast<size_t>(channel));
    OutputLevel(channel);
}

void TMainForm::WriteOneButtonClick() {
    const int32_t channel = CurrentChannel();
    if (channel < 0) return;
    // With false, this is a single-channel write, and the window stays open after it.
    WriteChannels({channel}, false);
}

// Builds the callbacks through which the Meter window reads the selection and acts on this form.
// Each one captures this, so the host must not outlive the form.
MeterHost TMainForm::MeterHostOfThis() {
    MeterHost host;
    host.window = this;
    host.currentChannel = [this] { return CurrentChannel(); };
    host.currentLevel = [this] { return CurrentLevel(); };
    host.correctByMillivolts = [this](int32_t channel, int side, double millivolts) {
        CorrectByMillivolts(channel, side, millivolts);
    };
    host.outputLevel = [this](int32_t channel) { OutputLevel(channel); };
    host.showChannel = [this](int32_t channel, int level) { ShowChannel(channel, level); };
    host.dock = [this](QWidget* panel) { DockMeter(panel); };
    host.showLevelError = [this](int level, const std::string& error) {
        // Only the measured level's item shows the error; the other items are cleared.
        for (int i = 0; i < LevelRadios->Count(); ++i)
            LevelRadios->SetItemNote(i, i == level ? QString::fromStdString(error) : QString());
    };
    return host;
}

void TMainForm::DockMeter(QWidget* panel) {
    // This is the width the dock takes now, which is 0 while it is hidden.
    const int dockedWidth = MeterDock->isHidden() ? 0 : MeterDock->width();
    // A null panel undocks, and the window shrinks by the dock's width.
    if (panel == nullptr) {
        if (dockedWidth == 0) return;
        MeterDock->hide();
        resize(width() - dockedWidth, height());
        toolkit::KeepOnScreen(this);
        return;
    }
    if (panel->parentWidget() != MeterDock) {
        panel->setParent(MeterDock);
        toolkit::SetAlign(panel, toolkit::Align::Client);
    }
    // The width is the panel's size hint, kept between its minimum and maximum.
    const int panelWidth =
        panel->sizeHint().expandedTo(panel->minimumSize()).boundedTo(panel->maximumSize()).width();
    const int panelHeight =
        panel->hasHeightForWidth() ? panel->heightForWidth(panelWidth) : panel->sizeHint().height();
    // Taller for the panel where the screen has room; the window's own columns stay as wide.
    const int roomHeight = toolkit::ClientRoom(this).height();
    // The window grows to fit the panel up to the screen's room and never below its current
    // height; for example, a height of 320, a panel of 450 and room for 400 give 400.
    const int newHeight = std::max(height(), std::min(panelHeight, roomHeight));
    MeterDock->resize(panelWidth, newHeight);
    MeterDock->show();
    panel->show();
    resize(width() - dockedWidth + panelWidth, newHeight);
    toolkit::Realign(this);
    // The first docking centres the window; docking again only keeps it on screen.
    if (dockedWidth == 0)
        toolkit::CenterWindow(this, nullptr);
    else
        toolkit::KeepOnScreen(this);
}

void TMainForm::ShowChannel(int32_t channel, int level) {
    const auto item = std::find(ListedChannels.begin(), ListedChannels.end(), channel);
    // A channel that is not listed is ignored.
    if (item == ListedChannels.end()) return;
    DACRadios->SetItemIndex(static_cast<int>(item - ListedChannels.begin()));
    LevelRadios->SetItemIndex(level);
}

// ---------------------------------------------------------------- editing the points

int TMainForm::SideOf(QObject* control) const {
    // The side is the tag of the control's parent group; the handlers treat a negative tag as no
    // side.
    return toolkit::Tag(control->parent());
}

void TMainForm::AdjustButtonClick(QObject* sender) {
    const int32_t channel = CurrentChannel();
    if (channel < 0) return;
    const int side = SideOf(sender);
    if (side < 0) return;
    int32_t& point = PointOf(channel, side);
    // The step is the button's tag. The sum is formed in 64 bits so it cannot overflow before
    // ClampCount brings it into the count range.
    point = calibration::ClampCount(static_cast<int64_t>(point) + toolkit::Tag(sender));
    OutputLevel(channel);
}

void TMainForm::mVErrorButtonClick(QObject* sender) {
    const int32_t channel = CurrentChannel();
    if (channel < 0) return;
    const int side = SideOf(sender);
    if (side < 0) return;
    QLineEdit* edit = mVErrorEdits.at(static_cast<size_t>(side));
    const QString text = edit->text();
    // The edit is cleared before parsing, so a bad entry is gone even when the error is thrown,
    // and the point stays unchanged.
    edit->setText(QStringLiteral("0"));
    const std::optional<double> millivolts = calibration::ParseMillivolts(
        text.toStdString(), QLocale::system().decimalPoint().toStdString());
    if (!millivolts)
        throw toolkit::EConvertError("'" + text.toStdString() +
                                     "' is not a valid floating point value");
    CorrectByMillivolts(channel, side, *millivolts);
}

void TMainForm::CorrectByMillivolts(int32_t channel, int side, double millivolts) {
    int32_t& point = PointOf(channel, side);
    // SpanVolts sets how far the point moves for the given millivolts.
    point = calibration::ApplyMvCorrection(point, millivolts, SpanVolts);
    OutputLevel(channel);
}

void TMainForm::mVErrorEditKeyPress(QObject* sender, char16_t& key) {
    if (key != u'\r') return;
    // Setting the key to zero tells eventFilter that the Enter was used up.
    key = 0;
    const int side = SideOf(sender);
    if (side < 0) return;
    mVErrorButtonClick(mVErrorButtons.at(static_cast<size_t>(side)));
}

void TMainForm::CalCountEditChange(QObject* sender) {
    if (UpdatingCounts) return;
    if (CurrentChannel() < 0) return;
    const int side = SideOf(sender);
    if (side < 0) return;
    auto* edit = static_cast<QLineEdit*>(sender);
    // The scheme is sampled at the first change of each edit session, and the pending flag stays
    // set until the edit is confirmed.
    if (!EditPending.at(static_cast<size_t>(side))) {
        const QPalette system = QApplication::palette();
        // The scheme counts as light when its text is darker than its base colour.
        LightScheme =
            ColourSum(system.color(QPalette::Text)) < ColourSum(system.color(QPalette::Base));
        EditPending.at(static_cast<size_t>(side)) = true;
    }
    ColourPair colours = kInRangeColours;
    switch (calibration::ClassifyCountText(edit->text().toStdString())) {
        case calibration::CountText::NotANumber:
            colours = kNotANumberColours;
            break;
        case calibration::CountText::OutOfRange:
            colours = kOutOfRangeColours;
            break;
        case calibration::CountText::InRange:
            break;
    }
    QPalette palette = edit->palette();
    // In a light scheme the background is light and the text dark; in a dark scheme it is the
    // reverse.
    palette.setColor(QPalette::Base, FromBgr(LightScheme ? colours.light : colours.dark));
    palette.setColor(QPalette::Text, FromBgr(LightScheme ? colours.dark : colours.light));
    edit->setPalette(palette);
}

void TMainForm::CalCountEditExit(QObject* sender) {
    ConfirmCountEdit(sender, false);
}

void TMainForm::CalCountEditKeyPress(QObject* sender, char16_t& key) {
    if (key != u'\r') return;
    key = 0;
    ConfirmCountEdit(sender, true);
}

void TMainForm::ConfirmCountEdit(QObject* sender, bool byEnter) {
    const int32_t channel = CurrentChannel();
    if (channel < 0) return;
    const int side = SideOf(sender);
    if (side < 0) return;
    // If nothing was typed since the last confirmation, leaving the edit or pressing Enter does
    // nothing.
    if (!EditPending.at(static_cast<size_t>(side))) return;
    EditPending.at(static_cast<size_t>(side)) = false;
    auto* edit = static_cast<QLineEdit*>(sender);
    edit->setPalette(QPalette());  // the normal look again, from the group box

    const QString text = edit->text();
    const std::optional<int32_t> typed = calibration::ParseHexCount(text.toStdString());
    int32_t& point = PointOf(channel, side);
    // Text that is not a hex count puts the stored point back into the edit; only Enter reports
    // the error, while leaving the edit does not.
    if (!typed) {
        {
            UpdatingCountsScope updating;
            edit->setText(QString::fromStdString(calibration::FormatCount(point)));
        }
        if (byEnter)
            throw toolkit::EConvertError("'$" + text.toStdString() +
                                         "' is not a valid integer value");
        return;
    }
    // An accepted count is clamped into range and then driven at once.
    point = calibration::ClampCount(*typed);
    OutputLevel(channel);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    const bool countEdit = watched == CalCountEditHi || watched == CalCountEditLo;
    const bool mvEdit = watched == mVErrorEditHi || watched == mVErrorEditLo;
    // Only the four trim edits are handled here.
    if (!countEdit && !mvEdit) return QWidget::eventFilter(watched, event);
    try {
        if (event->type() == QEvent::KeyPress) {
            auto* keyEvent = static_cast<QKeyEvent*>(event);
            if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter) {
                char16_t key = u'\r';
                if (countEdit)
                    CalCountEditKeyPress(watched, key);
                else
                    mVErrorEditKeyPress(watched, key);
                // The Enter event is swallowed only when the handler set the key to zero.
                return key == 0;
            }
            // The count edits turn typed letters to upper case.
            const QString typed = keyEvent->text();
            if (countEdit && typed != typed.toUpper()) {
                // An upper-case copy is sent to the edit in place of the original key event, which
                // is dropped.
                QKeyEvent upper(keyEvent->type(), keyEvent->key(), keyEvent->modifiers(),
                                typed.toUpper(), keyEvent->isAutoRepeat(),
                                static_cast<quint16>(keyEvent->count()));
                QCoreApplication::sendEvent(watched, &upper);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && countEdit) {
            // Leaving the edit for another control of this window confirms it; a switch
            // to another window or a popup does not.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                CalCountEditExit(watched);
        }
    } catch (...) {
        App().HandleCurrentException();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- writing

void TMainForm::WriteAllButtonClick() {
    // The window closes only when every listed channel was written.
    if (WriteChannels(ListedChannels, true)) close();
}

// Uploads the listed channels' points, measures them as left when a meter is used, logs the run
// event, updates the channel sets and reports. It returns true only when nothing failed and no
// stop was asked for.
bool TMainForm::WriteChannels(const std::vector<int32_t>& listed, bool all) {
    std::vector<procedure::ChannelPoints> channels;
    for (const int32_t channel : listed) {
        const TCalPoint& point = CalPoints.at(static_cast<size_t>(channel));
        channels.push_back({static_cast<uint32_t>(channel), point.Low, point.High});
    }
    procedure::WriteResult result;
    // With a meter, each written channel is measured as left afterwards.
    const int32_t asLeft = static_cast<int32_t>(channels.size()) * AsLeftEstimate();
    {
        toolkit::InputBlock block;
        StepUnderWay = true;
        result = procedure::WriteTables(
            TheBoard(), channels, CalFilePath,
            [asLeft](size_t i, size_t n) {
                WaitForm->ShowEstimate(static_cast<int32_t>(n - i) * kWriteEstimatePerChannel +
                                       asLeft);
            },
            RunJournal.get(), [] { return StopRequested; });
        // After a stop, no as-left measurement is made.
        if (HaveMeter() && !StopRequested) VerifyAsLeft(result.written);
        StepUnderWay = false;
    }
    WaitForm->hide();
    std::vector<int32_t> written;
    for (const uint32_t channel : result.written) written.push_back(static_cast<int32_t>(channel));
    // A channel the board refused, or whose file could not be written, is not reported as
    // written.
    std::vector<program::ChannelFailure> failed;
    for (const procedure::WriteFailure& failure : result.failed) {
        const auto channel = static_cast<int32_t>(failure.channel);
        failed.push_back(failure.refused ? program::StatusFailure(channel, failure.refused->Code())
                                         : program::ChannelFailure{channel, failure.reason});
    }
    for (const uint32_t channel : result.notDone)
        failed.push_back({static_cast<int32_t>(channel),
                          "not uploaded: the run's journal could not be written (" +
                              result.journalFailure + ")"});
    // The outcome is Stopped if a stop was asked for, else EndedWell if nothing failed, else
    // Failed.
    record::LogRunEvent({program::WriteEventRun(all, listed.front()),
                         StopRequested    ? record::RunOutcome::Stopped
                         : failed.empty() ? record::RunOutcome::EndedWell
                                          : record::RunOutcome::Failed,
                         {},
                         program::WriteEventDetail(written, failed)});
    if (StopRequested) {
        App().Terminate();
        return false;
    }

    // Written channels leave the uncalibrated set, so closing no longer warns about them and
    // Revert is disabled for them.
    for (const uint32_t channel : result.written) {
        UncalibratedChannels.erase(static_cast<int32_t>(channel));
        WrittenChannels.insert(static_cast<int32_t>(channel));
        FailedChannels.erase(static_cast<int32_t>(channel));
    }
    for (const procedure::WriteFailure& failure : result.failed)
        FailedChannels.insert(static_cast<int32_t>(failure.channel));
    ShowRunState();
    // As left left the channels at 0 V: the one shown is driven again, through its table.
    if (HaveMeter() && CurrentChannel() >= 0) OutputLevel(CurrentChannel());
    std::string recordFailure;
    std::string historyWarning;
    const std::string report =
        HaveMeter() ? WriteMeterRecord(recordFailure, historyWarning) : std::string();
    // A write that the journal could not note is told as such.
    QString notRecorded;
    if (!result.unrecorded.empty()) {
        const std::vector<int32_t> unrecorded(result.unrecorded.begin(), result.unrecorded.end());
        notRecorded = QStringLiteral("\n") +
                      FromCrLf(program::NotRecordedText(unrecorded, result.journalFailure));
    }
    // With a single channel and no failures, the message covers that channel, and the report path
    // is added when a meter wrote one.
    if (result.failed.empty() && result.notDone.empty() && !all) {
        // One channel: the run goes on; with a meter, its as left and verdict.
        const int32_t channel = written.empty() ? listed.front() : written.front();
        App().MessageBox(FromCrLf(program::WroteOneText(channel, AsLeftText(channel))) +
                             (report.empty() || !HaveMeter()
                                  ? QString()
                                  : QStringLiteral("\nReport: ") + QString::fromStdString(report)) +
                             notRecorded,
                         QStringLiteral("Cal Written"),
                         notRecorded.isEmpty() ? toolkit::MessageIcon::Information
                                               : toolkit::MessageIcon::Warning);
        return true;
    }
    if (result.failed.empty() && result.notDone.empty()) {
        const QString text = FromCrLf(program::CalWrittenText(written)) + notRecorded;
        if (!HaveMeter()) {
            App().MessageBox(text, QStringLiteral("Cal Written"),
                             notRecorded.isEmpty() ? toolkit::MessageIcon::Information
                                                   : toolkit::MessageIcon::Warning);
        } else if (report.empty()) {
            // Without a report path, the tables were still written, so the message stays "Cal
            // Written" with a warning.
            App().MessageBox(text + QStringLiteral("\nThe report could not be written: ") +
                                 QString::fromStdString(recordFailure),
                             QStringLiteral("Cal Written"), toolkit::MessageIcon::Warning);
        } else if (App().MessageBoxWithAction(
                       text + QStringLiteral("\nReport: ") + QString::fromStdString(report) +
                           (historyWarning.empty()
                                ? QString()
                                : QStringLiteral("\n") + Sentence(historyWarning)),
                       QStringLiteral("Cal Written"), toolkit::MessageIcon::Information,
                       QStringLiteral("Show Report"))) {
            // "Show Report" opens the report with the desktop's handler, and a message tells the
            // user when no handler opens it.
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(report))))
                App().MessageBox(FromCrLf(program::NoViewerText(report)),
                                 QStringLiteral("Cal Written"), toolkit::MessageIcon::Warning);
        }
        return true;
    }
    // The window stays open for another try.
    App().MessageBox(FromCrLf(program::CalWritePartlyFailedText(written, failed)) + notRecorded,
                     QStringLiteral("Cal Not Written"), toolkit::MessageIcon::Warning);
    return false;
}
