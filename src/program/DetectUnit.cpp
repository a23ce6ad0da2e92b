/*
 * Shows a modal list of the device slots that the loaded device library reports, so the user can
 * pick a compatible board. Redetect rescans, rewrites the list, refreshes the shared
 * CompatibleSlots flags and sets the memo text. Go checks the current row against those flags and
 * either stores it as SelectedIndex and closes with an OK result or beeps. The constructor builds
 * and docks the widgets and wires both buttons, then runs a first scan through FormCreate.
 */
#include "program/DetectUnit.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "board/Board.h"
#include "platform/Platform.h"
#include "toolkit/Application.h"
#include "toolkit/DesignFont.h"
#include "toolkit/Layout.h"
#include "toolkit/ListBox.h"

// Written by DetectButtonClick for each scanned slot and read by GoButtonClick, which indexes it
// by list row.
std::array<bool, board::kSlots> CompatibleSlots{};

namespace {
constexpr int kClientWidth = 385;
constexpr int kClientHeight = 169;
constexpr int kMemoHeight = 57;
constexpr int kPanelWidth = 89;
constexpr int kItemHeight = 13;

const char* const kFoundText = "Select the device you want to work with and click Go.";
const char* const kNotFoundText =
    "No compatible devices found; your device may not be installed, or may not be installed "
    "properly. Click Redetect to check again.";

QString SlotText(const board::SlotInfo& slot) {
    // A slot with no board still gets a line of its own.
    if (!slot.present) return QStringLiteral("<no device at this index>");
    // The product ID becomes four zero-padded upper-case hex digits, so 0x1a2 is shown as "(01A2)"
    // after the name.
    QString text =
        QString::fromLocal8Bit(slot.info.name.data(),
                               static_cast<qsizetype>(slot.info.name.size())) +
        QStringLiteral("(%1)").arg(slot.info.productId, 4, 16, QLatin1Char('0')).toUpper();
    if (!slot.Compatible()) text += QStringLiteral(" <not for this sample>");
    return text;
}
}  // namespace

TDetectForm::TDetectForm(QWidget* owner) : toolkit::Form(owner) {
    setWindowTitle(QStringLiteral("USB Device Selection"));
    SetClientSize(kClientWidth, kClientHeight);
    SetPosition(toolkit::Position::ScreenCenter);
    setFont(toolkit::DesignFont());

    // Created in tab order: the buttons, the list, the memo.
    Panel1 = new QWidget(this);
    GoButton = new QPushButton(QStringLiteral("Go"), Panel1);
    toolkit::SetBounds(GoButton, 8, 8, 73, 25);
    DetectButton = new QPushButton(QStringLiteral("Redetect"), Panel1);
    toolkit::SetBounds(DetectButton, 8, 40, 73, 25);
    DeviceList = new QListWidget(this);
    DeviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    toolkit::SetItemHeight(DeviceList, kItemHeight);
    toolkit::ArrowsStartAtFirstLine(DeviceList);
    StatusMemo = new QPlainTextEdit(this);
    StatusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // The memo docks along the bottom at full width and the panel docks right over the height
    // above it; the list fills what remains once Realign applies the docking.
    StatusMemo->resize(kClientWidth, kMemoHeight);
    toolkit::SetAlign(StatusMemo, toolkit::Align::Bottom);
    Panel1->resize(kPanelWidth, kClientHeight - kMemoHeight);
    toolkit::SetAlign(Panel1, toolkit::Align::Right);
    toolkit::SetAlign(DeviceList, toolkit::Align::Client);
    toolkit::Realign(this);

    // With neither button default, Enter presses neither of them.
    for (QPushButton* button : {GoButton, DetectButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    toolkit::On(GoButton, &QPushButton::clicked, this, [this] { GoButtonClick(); });
    toolkit::On(DetectButton, &QPushButton::clicked, this, [this] { DetectButtonClick(); });

    // This runs after the connections because FormCreate clicks Redetect in code, and the click
    // only scans once its signal is wired.
    FormCreate();
}

void TDetectForm::FormCreate() {
    DetectButton->click();
    DeviceList->setCurrentRow(0);
}

void TDetectForm::DetectButtonClick() {
    DeviceList->clear();
    // This becomes true if any slot is compatible, and it picks which memo text is shown.
    bool found = false;
    for (const board::SlotInfo& slot : board::ScanSlots(board::Loaded())) {
        // at() refuses a slot number outside the array instead of writing past it.
        CompatibleSlots.at(slot.slot) = slot.Compatible();
        found = found || slot.Compatible();
        DeviceList->addItem(QString::number(slot.slot) + QStringLiteral(": ") + SlotText(slot));
    }
    StatusMemo->setPlainText(QString::fromLatin1(found ? kFoundText : kNotFoundText));
}

void TDetectForm::GoButtonClick() {
    const QListWidgetItem* current = DeviceList->currentItem();
    // A row counts only if it is current and also selected; a current item the user has deselected
    // gives -1.
    const int index = current != nullptr && current->isSelected() ? DeviceList->currentRow() : -1;
    // Only a row flagged compatible at the last scan is accepted; anything else beeps and leaves
    // the dialog open.
    if (index != -1 && CompatibleSlots[static_cast<size_t>(index)]) {
        SelectedIndex = index;
        SetModalResult(toolkit::mrOk);
        return;
    }
    platform::Beep();
}
