// The desktop run's draft certificate (--certificate) against the simulated board and a
// registered simulated meter: the "Certificate" dialog's details in RUN.json and the draft,
// every fault of the dialog named by its field and refused before the board is touched,
// and praxen-cal approve issuing the desktop's draft.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Harness.h"
#include "LabProfile.h"
#include "SimMeterProcess.h"
#include "program/CertificateUnit.h"
#include "program/MainUnit.h"
#include "program/MeterUnit.h"
#include "record/Certificate.h"
#include "record/RunRecord.h"

namespace {

using caltest::kLabProfile;
// The longest wait, in milliseconds, for the praxen-cal approve process to finish.
constexpr int kToolMs = 60000;

// Empty when the file cannot be opened, so the contains and startsWith checks on it fail.
QString ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

bool WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    // True only if the file opened and every UTF-8 byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// The simulated meter as the register's "bench-dmm", the lab profile beside it, and the
// program told to make a certificate with that meter.
struct CertificateBench {
    // The server is built after harness because members are made in declaration order and its
    // folder comes from harness.BenchDir(); swapping the two members would use a harness not yet
    // built.
    CertificateBench()
        : server(PRAXEN_SIM_EXE, harness.BenchDir().toStdString(),
                 {"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"}) {
        QDir().mkpath(Config());
        WriteFile(Config() + QStringLiteral("/lab.toml"), QString::fromUtf8(kLabProfile));
        // The register entry's resource is the running server's own, so choosing "bench-dmm"
        // reaches this simulated meter.
        WriteFile(Config() + QStringLiteral("/meters.toml"),
                  QStringLiteral("[meters.bench-dmm]\nresource = \"%1\"\nmodel = \"34465A\"\n"
                                 "serial = \"MY00000001\"\nasset = \"LAB-0042\"\n"
                                 "certificate = \"C-2026-117\"\ncalibrated = 2025-03-01\n"
                                 "due = 2099-03-01\naccuracy_ppm_reading = 30\n"
                                 "accuracy_ppm_range = 5\n")
                      .arg(QString::fromStdString(server.Resource())));
        // The meter choice every test here reads: the register name, and empty certificate details
        // that TakeCertificateEntry fills in.
        MeterOption = MeterChoice{"bench-dmm", true, std::nullopt, {}, CertificateDetails{}};
    }
    // Clears the meter run and the choice so that the next test's bench starts without them.
    ~CertificateBench() {
        ResetMeterRun();
        MeterOption.reset();
    }
    // The harness's own XDG_CONFIG_HOME.
    QString Config() const { return harness.Dir() + QStringLiteral("/config/praxen-abscal"); }

    Harness harness;
    metertest::SimMeterServer server;
};

// Fills in the dialog's fields and clicks OK once this answer has returned, so that the
// harness answers a message box that the click opens.
Harness::Answer FillCertificate(const CertificateEntry& entry) {
    return [entry](QWidget* dialog) {
        auto* form = qobject_cast<TCertificateForm*>(dialog);
        // On failure QVERIFY2 returns from the answer, showing the title of the window that came
        // instead.
        QVERIFY2(form != nullptr, qPrintable(dialog->windowTitle()));
        const std::pair<QLineEdit*, std::string> fields[] = {
            {form->AssetEdit, entry.asset},           {form->CustomerEdit, entry.customer},
            {form->TechnicianEdit, entry.technician}, {form->TemperatureEdit, entry.temperature},
            {form->HumidityEdit, entry.humidity},     {form->AddressEdit, entry.address}};
        for (const auto& [edit, text] : fields) {
            // Cleared first so that the typed text replaces anything already in the field.
            edit->clear();
            QTest::keyClicks(edit, QString::fromStdString(text));
        }
        QTimer::singleShot(0, form->OkButton, &QPushButton::click);
    };
}

}  // namespace

// Each slot builds its own CertificateBench, so its folders, server and meter choice are made
// afresh and reset when the slot ends.
class CertificateTest : public QObject {
    Q_OBJECT

  private slots:
    void theDialogsDetailsReachTheRecordAndTheDraftWhichApproveIssues();
    void everyFaultIsNamedByItsField();
    void anEmptyTemperatureIsRefusedBeforeTheBoardIsTouched();
    void aCertificateNeedsTheLabProfileAndAMeterOfTheRegister();
};

void CertificateTest::theDialogsDetailsReachTheRecordAndTheDraftWhichApproveIssues() {
    CertificateBench bench;
    Harness& harness = bench.harness;
    QString title;
    // Answers are used in the order queued: the certificate dialog, then the range button, then
    // channel 3.
    harness.AnswerNext([&](QWidget* dialog) {
        title = dialog->windowTitle();
        FillCertificate({"B-17", "Example Customer Ltd.", "T. Nician", "23.5", "45",
                         "1 Bench Road, Testville"})(dialog);
    });
    harness.AnswerNext(ClickButton(QStringLiteral("±10V")));
    harness.AnswerNext(CheckChannels({3}));
    TMainForm* form = harness.StartRun();
    harness.App().SetOnIdle({});
    // The run must get past the dialog without ending the program.
    QVERIFY(!harness.App().Terminated());
    QCOMPARE(title, QStringLiteral("Certificate"));
    // The dialog's asset is already in the meter choice before anything is written.
    QCOMPARE(QString::fromStdString(MeterOption->history.asset), QStringLiteral("B-17"));

    SeenMessage written;
    harness.AnswerNext(ReadMessage(written));
    // Write All's closing message is captured to find where the report went.
    form->WriteAllButton->click();
    QCOMPARE(written.caption, QStringLiteral("Cal Written"));
    // The report path is the text after "Report: " up to the end of that line; its folder holds
    // RUN.json.
    const QString report = written.text.section(QStringLiteral("Report: "), 1).section('\n', 0, 0);
    const QString folder = QFileInfo(report).path();
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/RUN.json")), qPrintable(written.text));

    // Kept as text because the issued record's draftSha256 must later equal the hash of exactly
    // this text.
    const std::string draftJson = ReadFile(folder + QStringLiteral("/RUN.json")).toStdString();
    const record::Run draft = record::FromJson(draftJson);
    QCOMPARE(QString::fromStdString(draft.command), QStringLiteral("desktop"));
    QVERIFY(draft.certificate.isCertificate);
    QVERIFY(draft.certificate.draft);
    // The number and issue date stay empty until approval.
    QCOMPARE(QString::fromStdString(draft.certificate.number), QString());
    QCOMPARE(QString::fromStdString(draft.certificate.issued), QString());
    QCOMPARE(QString::fromStdString(draft.item.asset), QStringLiteral("B-17"));
    QCOMPARE(QString::fromStdString(draft.item.customer), QStringLiteral("Example Customer Ltd."));
    QCOMPARE(QString::fromStdString(draft.item.customerAddress),
             QStringLiteral("1 Bench Road, Testville"));
    // The location, laboratory name and procedure reference are not typed in the dialog, yet they
    // must reach the draft.
    QCOMPARE(QString::fromStdString(draft.item.location),
             QStringLiteral("Bench 2, electrical lab"));
    QCOMPARE(QString::fromStdString(draft.technician), QStringLiteral("T. Nician"));
    // Written as set up: the record does not say that anyone trimmed it.
    QCOMPARE(draft.channels.size(), size_t{1});
    QVERIFY2(draft.channels[0].note.find("the end points were left as set up, not trimmed") !=
                 std::string::npos,
             draft.channels[0].note.c_str());
    QCOMPARE(draft.temperatureC, std::optional<double>(23.5));
    QCOMPARE(draft.humidityPercent, std::optional<double>(45));
    QCOMPARE(QString::fromStdString(draft.laboratory.name),
             QStringLiteral("Example Calibration Laboratory"));
    QCOMPARE(QString::fromStdString(draft.procedureReference), QStringLiteral("WI-ELEC-017"));
    QVERIFY(draft.meter.registered.has_value());
    QCOMPARE(QString::fromStdString(draft.meter.registered->name), QStringLiteral("bench-dmm"));
    // The draft as praxen-cal's: watermarked, and its PDF beside it.
    const QString html = ReadFile(report);
    QVERIFY(html.contains(QString::fromUtf8(record::kDraftMark)));
    QVERIFY(html.contains(QStringLiteral("Example Customer Ltd.")));
    QVERIFY(ReadFile(folder + QStringLiteral("/report.pdf")).startsWith(QStringLiteral("%PDF")));

    // Approved as praxen-cal's drafts are: numbered from the history, dated, named.
    QProcess approve;
    approve.setProcessChannelMode(QProcess::MergedChannels);
    approve.start(QStringLiteral(PRAXEN_CAL_EXE),
                  {QStringLiteral("approve"), folder, QStringLiteral("--approved-by"),
                   QStringLiteral("Q. Manager, Quality Manager")});
    QVERIFY(approve.waitForFinished(kToolMs));
    const QString said = QString::fromUtf8(approve.readAll());
    QVERIFY2(approve.exitStatus() == QProcess::NormalExit && approve.exitCode() == 0,
             qPrintable(said));
    // Approve repeats the customer, the address and the technician it issues for.
    QVERIFY2(
        said.contains(QStringLiteral("customer Example Customer Ltd. (1 Bench Road, Testville); "
                                     "performed by T. Nician")),
        qPrintable(said));
    const record::Run issued =
        record::FromJson(ReadFile(folder + QStringLiteral("/RUN.json")).toStdString());
    // ECL-000001 is what the first approval in this fresh harness gets.
    QCOMPARE(QString::fromStdString(issued.certificate.number), QStringLiteral("ECL-000001"));
    QVERIFY(!issued.certificate.draft);
    QVERIFY(!issued.certificate.issued.empty());
    // Only the part of --approved-by before the comma is kept as the name.
    QCOMPARE(QString::fromStdString(issued.approvedByName), QStringLiteral("Q. Manager"));
    // Ties the issued record to its draft: the hash of RUN.json as it was read before approval.
    QCOMPARE(issued.certificate.draftSha256, record::RecordSha256(draftJson));
    // Approval rewrites the report without the draft mark and writes certificate.pdf beside it.
    QVERIFY(!ReadFile(report).contains(QString::fromUtf8(record::kDraftMark)));
    QVERIFY(
        ReadFile(folder + QStringLiteral("/certificate.pdf")).startsWith(QStringLiteral("%PDF")));
}

void CertificateTest::everyFaultIsNamedByItsField() {
    CertificateBench bench;
    // One character over the 64 allowed for an asset.
    const std::string tooLong(65, 'A');
    // Each entry's fields are asset, customer, technician, temperature, humidity and an optional
    // address, in the order FillCertificate types them.
    const struct {
        CertificateEntry entry;
        const char* said;  // the start of the fault; "" when it is taken
    } cases[] = {
        {{"B-17", "", "T. Nician", "23", ""}, ""},
        {{" B-17 ", "Customer", " T. Nician ", "0", "100"}, ""},
        {{"B-17", "", "T. Nician", "", ""}, "A certificate needs Temperature (the ambient, °C)"},
        {{"B-17", "", "T. Nician", "  ", ""}, "A certificate needs Temperature (the ambient, °C)"},
        {{"", "", "", "", ""},
         "A certificate needs Asset, Technician, Temperature (the ambient, °C)"},
        {{"B-17", "", "T. Nician", "23,5", ""},
         "Temperature: '23,5' is not a number from 0 to 60 °C"},
        {{"B-17", "", "T. Nician", "61", ""}, "Temperature: '61' is not a number from 0 to 60 °C"},
        {{"B-17", "", "T. Nician", "-5", ""}, "Temperature: '-5' is not a number from 0 to 60 °C"},
        {{"B-17", "", "T. Nician", "23", "101"}, "Humidity: '101' is not a number from 0 to 100 %"},
        {{"B-17", "Evil\x1b]0;x\x07", "T. Nician", "23", ""},
         "Customer: holds a control character (U+001B)"},
        {{"B-17", "", "T. \u202eNician", "23", ""},
         "Technician: holds a bidirectional control (U+202E)"},
        {{"B-17\r\nFAKE", "", "T. Nician", "23", ""}, "Asset: holds a control character (U+000D)"},
        {{"B-17", "", "T. Nician", "23", "", "Road\nFAKE"},
         "Address or contact: holds a control character (U+000A)"},
        {{tooLong, "", "T. Nician", "23", ""}, "Asset: give an ID of 1 to 64 printable characters"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so one case's entry cannot leak into the next.
        MeterChoice choice = *MeterOption;
        const std::string said = TakeCertificateEntry(c.entry, choice);
        // starts_with("") always holds, so for an accepted case the second half demands an empty
        // answer; for a refused case it demands a non-empty answer that begins with the expected
        // text.
        QVERIFY2(said.starts_with(c.said) && said.empty() == (*c.said == '\0'),
                 (c.entry.asset + " / " + c.entry.temperature + ": " + said).c_str());
        // Taken whole or not at all.
        QCOMPARE(choice.certificate->technician.empty(), !said.empty());
    }
    MeterChoice choice = *MeterOption;
    // Spaces around the asset and technician are trimmed, and 0 and 100 are accepted as the ends
    // of their ranges.
    QCOMPARE(TakeCertificateEntry({" B-17 ", "Customer", " T. Nician ", "0", "100"}, choice),
             std::string());
    QCOMPARE(choice.history.asset, std::string("B-17"));
    QCOMPARE(choice.certificate->technician, std::string("T. Nician"));
    QCOMPARE(choice.certificate->temperatureC, std::optional<double>(0));
    QCOMPARE(choice.certificate->humidityPercent, std::optional<double>(100));
    // Accepting the entry also attaches the lab profile.
    QVERIFY(choice.certificate->profile.has_value());
}

void CertificateTest::anEmptyTemperatureIsRefusedBeforeTheBoardIsTouched() {
    CertificateBench bench;
    Harness& harness = bench.harness;
    // The library call count at the moment the dialog opens, to prove later that no call followed.
    size_t callsAtTheDialog = 0;
    SeenMessage refused;
    QWidget* focused = nullptr;
    QLineEdit* temperature = nullptr;
    harness.AnswerNext([&](QWidget* dialog) {
        callsAtTheDialog = praxensim::CallLog().size();
        temperature = qobject_cast<TCertificateForm*>(dialog)->TemperatureEdit;
        FillCertificate({"B-17", "", "T. Nician", "", ""})(dialog);
    });
    harness.AnswerNext(ReadMessage(refused));
    // The dialog again, the temperature field in focus: cancelled, the program ends.
    harness.AnswerNext([&](QWidget* dialog) {
        focused = dialog->focusWidget();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    harness.StartRun();
    // Cancelling the reopened dialog ends the program.
    QVERIFY(harness.App().Terminated());
    QCOMPARE(refused.icon, int(QMessageBox::Critical));
    QCOMPARE(refused.text, QStringLiteral("A certificate needs Temperature (the ambient, °C)."));
    // The dialog reopens with focus on the field that was refused.
    QCOMPARE(focused, static_cast<QWidget*>(temperature));
    // Not one call of the device library since the dialog opened; no backup, no run.
    QCOMPARE(praxensim::CallLog().size(), callsAtTheDialog);
    QVERIFY(!QFileInfo::exists(harness.BackupsDir()));
    QVERIFY(!HaveMeter());
}

void CertificateTest::aCertificateNeedsTheLabProfileAndAMeterOfTheRegister() {
    CertificateBench bench;
    // A register name passes with an empty answer.
    QCOMPARE(CheckCertificateChoice("bench-dmm"), std::string());
    // A raw meter resource is refused even though it reaches the same meter, since a certificate
    // needs a register entry.
    const std::string resource = CheckCertificateChoice(bench.server.Resource());
    QVERIFY2(resource ==
                 "--certificate needs a meter of the register (--meter NAME of "
                 "meters.toml)",
             resource.c_str());
    QVERIFY(QFile::remove(bench.Config() + QStringLiteral("/lab.toml")));
    // With lab.toml gone, both faults are reported together in one message.
    const std::string both = CheckCertificateChoice("simulated");
    QVERIFY2(both.starts_with("--certificate needs the lab profile (") &&
                 both.ends_with("), a meter of the register (--meter NAME of meters.toml)"),
             both.c_str());
    // Only the paper value changes from A4 to A5; the error must name the file, the line and the
    // key.
    WriteFile(bench.Config() + QStringLiteral("/lab.toml"),
              QString::fromUtf8(kLabProfile)
                  .replace(QStringLiteral("paper = \"A4\""), QStringLiteral("paper = \"A5\"")));
    const std::string bad = CheckCertificateChoice("bench-dmm");
    QVERIFY2(
        bad.starts_with("the lab profile: ") && bad.find("lab.toml:6: paper") != std::string::npos,
        bad.c_str());
}

// QTEST_MAIN runs every private slot as a test under a QApplication.
QTEST_MAIN(CertificateTest)
#include "CertificateTest.moc"
