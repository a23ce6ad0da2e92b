// The program's entry: its options, the device library, then the program itself.

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/Library.h"
#include "meter/Family.h"
#include "meter/Resource.h"
#include "program/CertificateUnit.h"
#include "program/MainUnit.h"
#include "program/MeterUnit.h"
#include "program/ProgramEntry.h"
#include "program/QtOptions.h"
#include "program/Texts.h"

namespace {

// Status 1 is returned when the device library cannot be loaded, and status 2 for a command line
// that cannot be used.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr char kTitle[] = "Praxen Absolute Calibration";

// This is what ParseOptions hands to main: the library path when one is given, the --simulate
// flag, and the checked meter choice when --meter was set.
struct Options {
    std::optional<std::string> libraryPath;
    bool simulate = false;
    std::optional<MeterChoice> meter;
};

// Reads the options; a number is the exit status when the program is to end now.
std::optional<int> ParseOptions(int argc, char* argv[], Options& options) {
    // This core application is local and is destroyed when ParseOptions returns, which has to
    // happen before main builds its QApplication, because only one application object may exist at
    // a time.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("praxen-abscal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PRAXEN_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Calibrates the analog outputs of a Praxen USB analog-output board against a voltmeter."));
    // Our own help option: Qt's options are passed to Qt as they stand.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    parser.addVersionOption();
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Work with the simulated board that is installed beside the program."));
    const QCommandLineOption library(
        QStringLiteral("device-library"),
        QStringLiteral("Load the device library from <path> (also: $PRAXEN_DEVICE_LIBRARY)."),
        QStringLiteral("path"));
    const QCommandLineOption meterOption(
        QStringLiteral("meter"),
        QString::fromStdString(
            "Read the bench meter <resource> (as praxen-cal: the name of a meter in "
            "meters.toml, " +
            meter::ResourceForms(meter::Forms::Instruments) +
            "), or \"simulated\": the simulated meter, started by the program (with "
            "--simulate). Opens the Meter window."),
        QStringLiteral("resource"));
    const QCommandLineOption switchOption(
        QStringLiteral("switch"),
        QStringLiteral("Connect each channel with the meter's scanner (ROUT:CLOS) instead of "
                       "asking to move the leads."));
    const QCommandLineOption modelOption(
        QStringLiteral("meter-model"),
        QString::fromStdString("The meter's command set in place of the one *IDN? picks: " +
                               meter::FamilyKeys() + "."),
        QStringLiteral("key"));
    const QCommandLineOption assetOption(
        QStringLiteral("asset"),
        QStringLiteral("The board's asset ID, for the run's record and its history; the Meter "
                       "window says when it was last calibrated and when it is due."),
        QStringLiteral("id"));
    const QCommandLineOption historyOption(
        QStringLiteral("history"),
        QStringLiteral("The history store, as praxen-cal's --history (default: the lab "
                       "profile's, else history.sqlite in the state folder)."),
        QStringLiteral("url"));
    const QCommandLineOption certificateOption(
        QStringLiteral("certificate"),
        QStringLiteral("Make the run's record a draft calibration certificate, which praxen-cal "
                       "approve issues: the asset, customer, technician and ambient temperature "
                       "are asked before the run (needs the lab profile and a meter of "
                       "meters.toml)."));
    parser.addOption(simulate);
    parser.addOption(library);
    parser.addOption(meterOption);
    parser.addOption(switchOption);
    parser.addOption(modelOption);
    parser.addOption(assetOption);
    parser.addOption(historyOption);
    parser.addOption(certificateOption);
    // Qt's own options (-style, -stylesheet …) are for QApplication, which reads them later.
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toStdString());
    QStringList own;
    // Only the arguments that SplitQtOptions keeps as the program's own are parsed, so Qt's
    // options are never reported as unknown here.
    for (const std::string& argument : program::SplitQtOptions(arguments).own)
        own.push_back(QString::fromStdString(argument));
    // A parse error and any positional argument are both usage errors. The message names the first
    // extra argument when there is one, otherwise the parser's error text, and the help text
    // follows on stderr.
    if (!parser.parse(own) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.positionalArguments().isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unexpected argument: ") +
                                        parser.positionalArguments().constFirst();
        std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(parser.helpText()));
        return kExitUsage;
    }
    // Help and version are looked at only after a clean parse, and each ends the program with
    // status 0 before any other option is used.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return EXIT_SUCCESS;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return EXIT_SUCCESS;
    }
    options.simulate = parser.isSet(simulate);
    if (parser.isSet(library))
        options.libraryPath = parser.value(library).toLocal8Bit().toStdString();
    // A meter-only option without --meter is a usage error; for example "--asset X" alone ends
    // with status 2.
    if (!parser.isSet(meterOption) &&
        (parser.isSet(switchOption) || parser.isSet(modelOption) || parser.isSet(assetOption) ||
         parser.isSet(historyOption) || parser.isSet(certificateOption))) {
        std::fprintf(stderr,
                     "--switch, --meter-model, --asset, --history and --certificate need "
                     "--meter\n\n%s",
                     qPrintable(parser.helpText()));
        return kExitUsage;
    }
    if (parser.isSet(meterOption)) {
        MeterChoice choice;
        choice.meter = parser.value(meterOption).toStdString();
        choice.useSwitch = parser.isSet(switchOption);
        if (parser.isSet(modelOption)) choice.model = parser.value(modelOption).toStdString();
        // The asset and history location are checked here. CheckHistoryLocation runs even without
        // --history, on the location the choice holds by default.
        try {
            if (parser.isSet(assetOption))
                choice.history.asset =
                    record::CheckedAsset(parser.value(assetOption).toStdString());
            if (parser.isSet(historyOption))
                choice.history.location = parser.value(historyOption).toStdString();
            record::CheckHistoryLocation(choice.history.location);
        } catch (const std::exception& e) {  // record::RequestError
            std::fprintf(stderr, "%s\n\n%s", e.what(), qPrintable(parser.helpText()));
            return kExitUsage;
        }
        // An empty text means the choice is acceptable. The certificate check runs only after the
        // meter check has passed, and its text takes the place of the empty one.
        std::string wrong = CheckMeterChoice(choice, options.simulate);
        if (wrong.empty() && parser.isSet(certificateOption)) {
            wrong = CheckCertificateChoice(choice.meter);
            // The choice carries an empty CertificateDetails; it is set whether or not the
            // certificate check passed, but a failed check returns below before the choice is
            // stored.
            choice.certificate = CertificateDetails{};
        }
        if (!wrong.empty()) {
            std::fprintf(stderr, "%s\n\n%s", wrong.c_str(), qPrintable(parser.helpText()));
            return kExitUsage;
        }
        options.meter = choice;
    }
    return std::nullopt;
}

// Builds the message for a library that will not load: the file and the reason, advice chosen by
// where the path came from, and a hint about --simulate when the simulated library sits beside the
// program and was not the one that failed.
QString LoadFailureText(const board::LoadError& error, const board::LibraryChoice& choice,
                        const std::string& programFolder) {
    QString text =
        QStringLiteral(
            "The board's device library could not be loaded.\n\nFile: %1\nReason: %2\n\n")
            .arg(QString::fromLocal8Bit(error.File().c_str()),
                 QString::fromLocal8Bit(error.Reason().c_str()));
    // Option and Environment share their advice, since in both cases the user named the path.
    switch (choice.source) {
        case board::LibraryChoice::Source::Option:
        case board::LibraryChoice::Source::Environment:
            text += QStringLiteral(
                        "Check the path given with --device-library or PRAXEN_DEVICE_LIBRARY: it "
                        "must name the board maker's %1.")
                        .arg(QLatin1String(board::kSystemLibraryName));
            break;
        case board::LibraryChoice::Source::Simulated:
            text += QStringLiteral(
                "The simulated board is not installed completely: install it "
                "again.");
            break;
        case board::LibraryChoice::Source::System:
            text += QStringLiteral(
                        "Install the board maker's device library (%1) %2, or name it with "
                        "--device-library PATH.")
                        .arg(QLatin1String(board::kSystemLibraryName),
                             QLatin1String(board::kSystemLibraryPlace));
            break;
    }
    const bool simulatedInstalled = QFileInfo::exists(
        QString::fromLocal8Bit(board::SimulatedLibraryPath(programFolder).c_str()));
    // The hint is left out when the simulated library is the one that failed, because offering it
    // again would not help.
    if (simulatedInstalled && choice.source != board::LibraryChoice::Source::Simulated)
        text += QStringLiteral("\n\nTo try the program without a board, start it with --simulate.");
    return text;
}

}  // namespace

// The order is fixed: options first, since they may end the program with no window, then the
// QApplication, the library choice and load, and last RunProgram.
int main(int argc, char* argv[]) {
    Options options;
    if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;

    // This is built only after ParseOptions' core application is gone, and it reads Qt's own
    // options from the same argc and argv.
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("praxen-abscal"));
    QApplication::setApplicationVersion(QStringLiteral(PRAXEN_VERSION));

    const std::string programFolder =
        QCoreApplication::applicationDirPath().toLocal8Bit().toStdString();
    // ChooseLibrary weighs --device-library, --simulate, the environment variable and the
    // program's folder, and it decides which one takes precedence.
    const board::LibraryChoice choice =
        board::ChooseLibrary(options.libraryPath, options.simulate,
                             std::getenv(board::kLibraryEnvironment), programFolder);
    // LibraryOption holds the option text that names this library again, and it is passed into the
    // texts built from it, such as the leave-uncalibrated warning; Environment and System leave it
    // as it is.
    switch (choice.source) {
        case board::LibraryChoice::Source::Simulated:
            LibraryOption = "--simulate";
            break;
        case board::LibraryChoice::Source::Option:
            LibraryOption = "--device-library " + program::ShellQuoted(choice.file);
            break;
        case board::LibraryChoice::Source::Environment:  // praxen-cal reads it too
        case board::LibraryChoice::Source::System:
            break;
    }
    // This is copied into the program-wide MeterOption before RunProgram; the main window checks
    // it when the run is set up.
    MeterOption = options.meter;
    try {
        // A LoadError is written to stderr and shown in a message box, and then the program ends
        // with status 1 without running.
        board::UseLibrary(board::Library::Open(choice.file));
    } catch (const board::LoadError& error) {
        const QString text = LoadFailureText(error, choice, programFolder);
        std::fprintf(stderr, "praxen-abscal: %s\n", qPrintable(text));
        QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kTitle), text, QMessageBox::Ok);
        box.exec();
        return kExitFailure;
    }
    // RunProgram's result becomes the program's exit status.
    return RunProgram();
}
