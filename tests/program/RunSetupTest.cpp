// The run set-up: the range and channel dialogs, preparing the board, reading the end
// points, removing the calibration, and the hand-over to trimming.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "Harness.h"
#include "program/DetectUnit.h"
#include "program/MainUnit.h"
#include "program/WaitUnit.h"
#include "toolkit/RadioGroup.h"

namespace {

// Rectangle of a widget built from pos() and size(), so child widgets come out in their parent's
// coordinates and compare directly with the expected layout numbers; for a whole dialog only the
// size is compared.
QRect ClientGeometry(const QWidget* widget) {
    return QRect(widget->pos(), widget->size());
}

// Takes the second argument of each logged call as a channel number and keeps the log's order;
// at() throws if a call has fewer than two arguments.
std::vector<int> ChannelsOf(const std::vector<praxensim::Call>& calls) {
    std::vector<int> channels;
    for (const praxensim::Call& call : calls) channels.push_back(static_cast<int>(call.args.at(1)));
    return channels;
}

}  // namespace

// Each slot builds its own Harness and queues answers with AnswerNext, one for each dialog the run
// opens, before starting the run; the praxensim call log and the program's globals (SelectedMask,
// CalPoints, ZeroLevelIndex, SpanVolts) are then read to check what the set-up did.
class RunSetupTest : public QObject {
    Q_OBJECT

  private slots:
    void rangePreparesTheBoard_data();
    void rangePreparesTheBoard();
    void channelDialogLayout_data();
    void channelDialogLayout();
    void checkAllAndUncheckAll();
    void channelsTwoAndFive();
    void refusingADialogEndsTheProgram_data();
    void refusingADialogEndsTheProgram();
    void storedEndPointsAndDefaults_data();
    void storedEndPointsAndDefaults();
    void channelsThatKeepTheirCalibrationAreReported();
    void inputDuringTheClearingLoopStartsNothing();
};

// Columns for each range button: zeroCount is the count every channel is driven to before the
// range is set (0x8000 for the bipolar ranges, 0 for the unipolar ones); rangeCode is the
// DACSetBoardRange argument; zeroLevel is the level radio that stands for 0 V (Mid when bipolar,
// Min when unipolar); span is the range's width in volts.
void RunSetupTest::rangePreparesTheBoard_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<uint>("zeroCount");
    QTest::addColumn<uint>("rangeCode");
    QTest::addColumn<int>("zeroLevel");
    QTest::addColumn<int>("span");
    QTest::addColumn<QStringList>("levels");
    QTest::newRow("±10V") << QStringLiteral("±10V") << 0x8000u << 1u << 1 << 20
                          << QStringList{"Max (+10V)", "Mid (0V)", "Min (-10V)"};
    QTest::newRow("0-10V") << QStringLiteral("0-10V") << 0u << 0u << 2 << 10
                           << QStringList{"Max (+10V)", "Mid (+5V)", "Min (0V)"};
    QTest::newRow("±5V") << QStringLiteral("±5V") << 0x8000u << 1u << 1 << 10
                         << QStringList{"Max (+5V)", "Mid (0V)", "Min (-5V)"};
    QTest::newRow("0-5V") << QStringLiteral("0-5V") << 0u << 0u << 2 << 5
                          << QStringList{"Max (+5V)", "Mid (+2.5V)", "Min (0V)"};
}

void RunSetupTest::rangePreparesTheBoard() {
    QFETCH(QString, caption);
    QFETCH(uint, zeroCount);
    QFETCH(uint, rangeCode);
    QFETCH(int, zeroLevel);
    QFETCH(int, span);
    QFETCH(QStringList, levels);
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(0, 0x8076));  // 4 channels: all sixteen are still prepared

    QRect dialogRect;
    QString title;
    harness.AnswerNext([&](QWidget* dialog) {
        title = dialog->windowTitle();
        dialogRect = ClientGeometry(dialog);
        ClickButton(caption)(dialog);
    });
    harness.AnswerNext(CheckChannels({1}));
    TMainForm* form = harness.StartRun();

    QCOMPARE(title, QStringLiteral("Device Range"));
    QCOMPARE(dialogRect.size(), QSize(112, 136));
    const std::vector<praxensim::Call> log = praxensim::CallLog();
    // From the first DACDirect on, the log must hold the sixteen channel writes in channel order
    // and then the range call, so at least 17 entries; first is stepped along with the channel
    // index.
    auto first = std::find_if(log.begin(), log.end(),
                              [](const praxensim::Call& c) { return c.function == "DACDirect"; });
    QVERIFY(log.end() - first >= 17);
    for (uint channel = 0; channel < 16; ++channel, ++first) {
        QCOMPARE(QString::fromStdString(first->function), QStringLiteral("DACDirect"));
        QCOMPARE(first->args.at(1), channel);
        QCOMPARE(first->args.at(2), zeroCount);
    }
    QCOMPARE(QString::fromStdString(first->function), QStringLiteral("DACSetBoardRange"));
    QCOMPARE(first->args.at(1), rangeCode);
    QCOMPARE(ZeroLevelIndex, zeroLevel);
    QCOMPARE(SpanVolts, span);
    for (int i = 0; i < 3; ++i) QCOMPARE(form->LevelRadios->ItemCaption(i), levels[i]);
    // The hand-over drives the channel to its 0 V level.
    QCOMPARE(form->LevelRadios->ItemIndex(), zeroLevel);
}

// Rows give a product ID and the channel count its channel dialog shows; ID 0 marks the row that
// ends up with no channels through a failing query.
void RunSetupTest::channelDialogLayout_data() {
    QTest::addColumn<uint>("productId");
    QTest::addColumn<int>("dacCount");
    QTest::newRow("16") << 0x8079u << 16;
    QTest::newRow("4") << 0x807Eu << 4;
    QTest::newRow("0") << 0u << 0;
}

void RunSetupTest::channelDialogLayout() {
    QFETCH(uint, productId);
    QFETCH(int, dacCount);
    Harness harness;
    praxensim::EmptyBench();
    if (productId != 0) {
        QVERIFY(praxensim::AddBoard(0, productId));
    } else {
        // A board whose second query fails gives no channels.
        QVERIFY(praxensim::AddBoard(1, 0x8070));
        QVERIFY(praxensim::AddBoard(2, 0x8070));
        // Two boards make the detection dialog appear; the QueryFails fault is set on slot 2 only
        // while that dialog is up, so only the queries made after Go see it.
        harness.AnswerNext([](QWidget* dialog) {
            auto* form = qobject_cast<TDetectForm*>(dialog);
            QVERIFY(praxensim::SetFault(2, praxensim::Fault::QueryFails, true));
            form->DeviceList->setCurrentRow(2);
            form->GoButton->click();
        });
    }
    harness.AnswerNext(ClickButton(QStringLiteral("±10V")));

    QSize client;
    QStringList captions;
    QList<QRect> boxes;
    QMap<QString, QRect> buttons;
    QRect memo;
    QString memoText;
    // Collects the channel dialog's size, every check box and button rectangle and the memo text,
    // then presses OK with no box checked.
    harness.AnswerNext([&](QWidget* dialog) {
        client = dialog->size();
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            captions << box->text();
            boxes << ClientGeometry(box);
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            buttons[button->text()] = ClientGeometry(button);
        auto* text = dialog->findChild<QPlainTextEdit*>();
        memo = ClientGeometry(text);
        memoText = text->toPlainText();
        ClickButton(QStringLiteral("OK"))(dialog);
    });
    harness.StartRun();

    QVERIFY(harness.AllAnswered());
    // Each check box takes a 24-pixel row, and the buttons and the memo are placed below and
    // beside that column: with 16 channels d24 is 384, the client is 312 by 488, Check All sits at
    // y 392, Uncheck All at 424, OK at 456, and the memo is 472 high; with no channels the buttons
    // sit at 8, 40 and 72.
    const int d24 = dacCount * 24;
    QCOMPARE(client, QSize(312, d24 + 104));
    QCOMPARE(captions.size(), dacCount);
    // Boxes are 96 by 16 at x 8, starting at y 8 and 24 apart, so box 15 starts at 15 * 24 + 8 =
    // 368.
    for (int n = 0; n < dacCount; ++n) QCOMPARE(boxes[n], QRect(8, n * 24 + 8, 96, 16));
    if (dacCount == 16) {
        // Captions carry an & mnemonic: channels 0 to 9 use their digit, and 10 to 15 add the hex
        // letter in brackets, so 12 gives "Ch 12 (&C)".
        QCOMPARE(captions[0], QStringLiteral("Ch &0"));
        QCOMPARE(captions[9], QStringLiteral("Ch &9"));
        QCOMPARE(captions[12], QStringLiteral("Ch 12 (&C)"));
        QCOMPARE(captions[15], QStringLiteral("Ch 15 (&F)"));
        QCOMPARE(boxes[15].top(), 368);
    }
    if (dacCount == 4) QCOMPARE(captions, (QStringList{"Ch &0", "Ch &1", "Ch &2", "Ch &3"}));
    // QMap::value gives an empty QRect for an absent caption, so a missing button fails these
    // comparisons instead of crashing.
    QCOMPARE(buttons.value("Check All"), QRect(8, d24 + 8, 96, 24));
    QCOMPARE(buttons.value("Uncheck All"), QRect(8, d24 + 40, 96, 24));
    QCOMPARE(buttons.value("OK"), QRect(8, d24 + 72, 96, 24));
    QCOMPARE(memo, QRect(112, 8, 192, d24 + 88));
    QVERIFY(memoText.startsWith("You can check only one channel this time"));
    QVERIFY(memoText.contains("at once.\n\nThis program will remove"));
    // OK with nothing checked ends the program.
    QVERIFY(harness.App().Terminated());
    QCOMPARE(SelectedMask, 0u);
}

void RunSetupTest::checkAllAndUncheckAll() {
    Harness harness;
    harness.AnswerNext(ClickButton(QStringLiteral("0-10V")));
    int checkedAfterAll = -1;
    int checkedAfterNone = -1;
    bool openAfterClicks = false;
    harness.AnswerNext([&](QWidget* dialog) {
        // Sums isChecked over every check box in the dialog at the moment it is called.
        const auto count = [dialog] {
            int n = 0;
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) n += box->isChecked();
            return n;
        };
        ClickButton(QStringLiteral("Check All"))(dialog);
        checkedAfterAll = count();
        ClickButton(QStringLiteral("Uncheck All"))(dialog);
        checkedAfterNone = count();
        // Neither button closes the dialog; the last Check All followed by OK selects every
        // channel.
        openAfterClicks = dialog->isVisible();
        ClickButton(QStringLiteral("Check All"))(dialog);
        ClickButton(QStringLiteral("OK"))(dialog);
    });
    TMainForm* form = harness.StartRun();
    QCOMPARE(checkedAfterAll, 16);
    QCOMPARE(checkedAfterNone, 0);
    QVERIFY(openAfterClicks);
    // All sixteen bits are set, one per channel, and there is one DAC radio per checked channel,
    // captioned with its number.
    QCOMPARE(SelectedMask, 0xFFFFu);
    QCOMPARE(form->DACRadios->Count(), 16);
    QCOMPARE(form->DACRadios->ItemCaption(15), QStringLiteral("15"));
}

void RunSetupTest::channelsTwoAndFive() {
    Harness harness;
    harness.AnswerNext(ClickButton(QStringLiteral("±10V")));
    harness.AnswerNext(CheckChannels({2, 5}));
    QStringList estimates;
    std::vector<int> secondsAhead;
    std::vector<size_t> clearsBeforeSleep;
    // Runs at each sleep of the clearing loop: records the wait form's blurb, the seconds parsed
    // from it, and how many clears had reached the board by then.
    harness.onSleep = [&] {
        estimates << WaitForm->BlurbLabel->text();
        secondsAhead.push_back(SecondsAhead(estimates.back()));
        clearsBeforeSleep.push_back(CallsOf("DACSetChannelCal").size());
    };
    TMainForm* form = harness.StartRun();

    QCOMPARE(form->DACRadios->Count(), 2);
    QCOMPARE(form->DACRadios->ItemCaption(0), QStringLiteral("2"));
    QCOMPARE(form->DACRadios->ItemCaption(1), QStringLiteral("5"));
    // Channels 2 and 5 give bits 4 and 32, so 0x24.
    QCOMPARE(SelectedMask, 0x24u);

    // First the backup: both whole tables, 2,048 words a read. Then entry 0 and entry
    // 0xFFFF of each channel, read before its calibration is removed.
    const std::vector<praxensim::Call> reads = CallsOf("GenericVendorRead");
    // Each 65,536-entry table takes 32 reads of 2,048 words: argument 2 is the start entry, (i %
    // 32) * 2048, and argument 3 is the channel, 2 for the first 32 reads and 5 for the rest.
    constexpr size_t kBackupReads = 2 * 32;
    QCOMPARE(reads.size(), kBackupReads + 4);
    for (size_t i = 0; i < kBackupReads; ++i) {
        QCOMPARE(reads[i].args.at(2), uint64_t{(i % 32) * 2048});
        QCOMPARE(reads[i].args.at(3), uint64_t{i < 32 ? 2u : 5u});
    }
    // Entry and channel pairs for the four end-point reads, in the order they must follow the
    // backup.
    const uint64_t expected[4][2] = {{0, 2}, {0xFFFF, 2}, {0, 5}, {0xFFFF, 5}};
    for (size_t i = 0; i < 4; ++i) {
        const praxensim::Call& read = reads[kBackupReads + i];
        QCOMPARE(read.args.at(1), uint64_t{0xB5});
        QCOMPARE(read.args.at(2), expected[i][0]);
        QCOMPARE(read.args.at(3), expected[i][1]);
    }
    const std::vector<praxensim::Call> clears = CallsOf("DACSetChannelCal");
    QCOMPARE(ChannelsOf(clears), (std::vector<int>{2, 5}));
    for (const praxensim::Call& call : clears) QCOMPARE(call.text, std::string(":1TO1:"));
    // There is one 1000 ms sleep per channel, and the clear counts seen at each sleep show that
    // each sleep follows its own channel's clear.
    QCOMPARE(harness.sleeps, (std::vector<uint32_t>{1000, 1000}));
    QCOMPARE(clearsBeforeSleep, (std::vector<size_t>{1, 2}));
    // 40 quarter seconds (10 s) for both channels, then 20 (5 s) for the last.
    QCOMPARE(estimates.size(), 2);
    QVERIFY2(qAbs(secondsAhead[0] - 10) <= 1, qPrintable(estimates[0]));
    QVERIFY2(qAbs(secondsAhead[1] - 5) <= 1, qPrintable(estimates[1]));
    QVERIFY(!WaitForm->isVisible());

    // The factory calibration's end points were taken over; the tables are now identities.
    for (int channel : {2, 5}) {
        const auto table = praxensim::StoredTable(0, static_cast<uint32_t>(channel));
        QVERIFY(table.has_value());
        QCOMPARE((*table)[0], uint16_t{0});
        QCOMPARE((*table)[0xFFFF], uint16_t{0xFFFF});
    }
    // The points taken from the factory tables fall in the accepted ranges, Low from 1 to 4095 and
    // High from 4096 to 65534; channel 3 was not selected, so its Low stays 0.
    QVERIFY(CalPoints[2].Low >= 1 && CalPoints[2].Low <= 4095);
    QVERIFY(CalPoints[5].High >= 4096 && CalPoints[5].High <= 65534);
    QCOMPARE(CalPoints[3].Low, 0);

    // Item 0, channel 2, is selected and driven to Mid.
    QCOMPARE(form->DACRadios->ItemIndex(), 0);
    // The last drive goes to channel 2 at the Mid count, the integer mean of its end points; for
    // example, 584 and 65073 would give 65657 / 2 = 32828.
    const praxensim::Call last = CallsOf("DACDirect").back();
    QCOMPARE(last.args.at(1), uint64_t{2});
    QCOMPARE(last.args.at(2), uint64_t((CalPoints[2].Low + CalPoints[2].High) / 2));
}

// Rows close either the range dialog or, after ±5V is picked, the channel dialog with every box
// checked; closing counts as a refusal even with boxes checked.
void RunSetupTest::refusingADialogEndsTheProgram_data() {
    QTest::addColumn<bool>("closeRange");
    QTest::addColumn<bool>("checkThenClose");
    QTest::newRow("range dialog closed") << true << false;
    QTest::newRow("channel dialog closed with boxes checked") << false << true;
}

void RunSetupTest::refusingADialogEndsTheProgram() {
    QFETCH(bool, closeRange);
    QFETCH(bool, checkThenClose);
    Harness harness;
    if (closeRange) {
        harness.AnswerNext(CloseDialog());
    } else {
        harness.AnswerNext(ClickButton(QStringLiteral("±5V")));
        harness.AnswerNext([checkThenClose](QWidget* dialog) {
            if (checkThenClose)
                for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) box->setChecked(true);
            dialog->close();
        });
    }
    TMainForm* form = harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QVERIFY(harness.App().Terminated());
    QCOMPARE(form->DACRadios->Count(), 0);
    // Closing the range dialog comes before any preparation, so there is no DACDirect; closing the
    // channel dialog comes after the sixteen preparing writes but before any read or clear.
    QCOMPARE(CallsOf("DACDirect").size(), closeRange ? size_t{0} : size_t{16});
    QCOMPARE(CallsOf("GenericVendorRead").size(), size_t{0});
    QCOMPARE(CallsOf("DACSetChannelCal").size(), size_t{0});
}

// Rows set entry 0 and the last entry of channel 3's table and give the expected end points: a
// pair outside the ranges (0 and FFFF, or 4096 and 4095 swapped) or failing reads give the
// defaults 584 and 65073, while 4095 and 4096 or 1 and 65534 are kept.
void RunSetupTest::storedEndPointsAndDefaults_data() {
    QTest::addColumn<int>("entry0");
    QTest::addColumn<int>("entryLast");
    QTest::addColumn<bool>("readsFail");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::newRow("zero and FFFF") << 0 << 0xFFFF << false << 584 << 65073;
    QTest::newRow("4095 and 4096 kept") << 4095 << 4096 << false << 4095 << 4096;
    QTest::newRow("4096 and 4095") << 4096 << 4095 << false << 584 << 65073;
    QTest::newRow("1 and 65534 kept") << 1 << 65534 << false << 1 << 65534;
    QTest::newRow("reads fail") << 100 << 60000 << true << 584 << 65073;
}

void RunSetupTest::storedEndPointsAndDefaults() {
    QFETCH(int, entry0);
    QFETCH(int, entryLast);
    QFETCH(bool, readsFail);
    QFETCH(int, low);
    QFETCH(int, high);
    Harness harness;
    // Every other entry is 0x4000, so only the two end entries differ between rows.
    std::vector<uint16_t> table(65536, 0x4000);
    table.front() = static_cast<uint16_t>(entry0);
    table.back() = static_cast<uint16_t>(entryLast);
    QVERIFY(praxensim::StoreTable(0, 3, table));
    // With reads failing, two more dialogs come: the backup question and then the message that
    // lists the defaults taken.
    if (readsFail) QVERIFY(praxensim::SetFault(0, praxensim::Fault::ReadFails, true));
    harness.AnswerNext(ClickButton(QStringLiteral("±10V")));
    harness.AnswerNext(CheckChannels({3}));
    SeenMessage unread;
    if (readsFail) {
        // The backup cannot be read either; the user chooses to go on without it.
        harness.AnswerNext(ClickButton(QStringLiteral("&Yes")));
        harness.AnswerNext(ReadMessage(unread));
    }
    harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(CalPoints[3].Low, low);
    QCOMPARE(CalPoints[3].High, high);
    // Defaults in place of unread points are told, never taken silently.
    if (readsFail) {
        QVERIFY2(unread.text.contains("end points of 1 DAC could not be read"),
                 qPrintable(unread.text));
        QVERIFY2(unread.text.contains("DAC 3: status 0x0000001F"), qPrintable(unread.text));
        // The defaults are shown in hex: 584 is 0248 and 65073 is FE31.
        QVERIFY(unread.text.contains("0248") && unread.text.contains("FE31"));
    }
}

void RunSetupTest::channelsThatKeepTheirCalibrationAreReported() {
    Harness harness;
    // ClearFails on slot 0 makes removing the calibration fail for both chosen channels, so a
    // single critical message names them.
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::ClearFails, true));
    harness.AnswerNext(ClickButton(QStringLiteral("±10V")));
    harness.AnswerNext(CheckChannels({4, 6}));
    SeenMessage message;
    harness.AnswerNext(ReadMessage(message));
    TMainForm* form = harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(message.icon, int(QMessageBox::Critical));
    QVERIFY2(message.text.contains("4") && message.text.contains("6"), qPrintable(message.text));
    QVERIFY2(message.text.contains("old calibration"), qPrintable(message.text));
    // The run carries on with the first channel.
    QCOMPARE(form->DACRadios->ItemIndex(), 0);
}

// Feeds the main form clicks and keys while the clearing loop sleeps, and checks that none of them
// starts a write or closes the form.
void RunSetupTest::inputDuringTheClearingLoopStartsNothing() {
    Harness harness;
    harness.AnswerNext(ClickButton(QStringLiteral("±10V")));
    harness.AnswerNext(CheckChannels({0, 1, 2}));
    TMainForm* form = nullptr;
    // Runs at each sleep; form is captured by reference, so the hook sees the pointer assigned
    // from CreateMainForm below.
    harness.onSleep = [&] {
        if (harness.sleeps.size() > 3) return;  // a write that started anyway: no more input
        // A click given straight away, and one still waiting when the loop ends.
        QTest::mouseClick(form->WriteAllButton, Qt::LeftButton);
        QTest::keyClick(form, Qt::Key_Escape);
        const QPoint centre = form->WriteAllButton->rect().center();
        // The press and release are posted, not sent, so they wait in the queue and arrive only
        // once control is back in the event loop.
        QCoreApplication::postEvent(
            form->WriteAllButton, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                  form->WriteAllButton->mapToGlobal(centre),
                                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(form->WriteAllButton,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                    form->WriteAllButton->mapToGlobal(centre),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    };
    // Creating and showing the form starts the run here; the two queued answers take its range and
    // channel dialogs.
    form = harness.CreateMainForm();
    form->show();
    // Waits until a DAC radio is selected, which the hand-over does; the hook is then dropped, and
    // the 50 ms wait lets the posted click be handled.
    QVERIFY(Harness::WaitUntil([&] { return form->DACRadios->ItemIndex() >= 0; }));
    harness.onSleep = {};
    QTest::qWait(50);

    QCOMPARE(form->DACRadios->ItemIndex(), 0);
    QVERIFY(form->isVisible());
    // Only the three clearing calls reached the board's calibration: no write started.
    QCOMPARE(CallsOf("DACSetChannelCal").size(), size_t{3});
    // A fourth sleep would mean that a write had started.
    QCOMPARE(harness.sleeps.size(), size_t{3});
}

QTEST_MAIN(RunSetupTest)
#include "RunSetupTest.moc"
