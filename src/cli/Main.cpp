// praxen-cal: back up, restore, verify and calibrate a board from the command line.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHashSeed>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/RunEvent.h"
#include "cli/Session.h"
#include "platform/Platform.h"
#include "record/Errors.h"

namespace {

constexpr char kUsage[] =
    "Usage: praxen-cal COMMAND [options]\n"
    "\n"
    "Backs up, restores, verifies and calibrates the analog outputs of a Praxen USB\n"
    "analog-output board against a bench meter.\n"
    "\n"
    "Commands:\n"
    "  boards                 the slots that hold a board (--all: all 32)\n"
    "  backup                 back up channels' tables into a new folder\n"
    "  restore BACKUP_DIR     upload a backup again, checked word for word\n"
    "  recover                put back the backup of channels an unfinished run left\n"
    "  verify                 measure as found against a limit (changes nothing)\n"
    "  auto                   calibrate against the meter, channel by channel\n"
    "  report RUN.json        render a stored run again (HTML, CSV, PDF)\n"
    "  approve RUN_FOLDER     issue a reviewed draft certificate (number, date, signature)\n"
    "  history ASSET          an asset's drift, limit dates and suggested interval\n"
    "  history --due          the assets that are due (--within 30d); history sync stores\n"
    "                         the runs that could not be stored when they ended\n"
    "  meters list|show NAME|check NAME\n"
    "                         the lab's meter register; check compares *IDN? with it\n"
    "\n"
    "praxen-cal COMMAND --help tells each command's options. Exit status: 0 all passed,\n"
    "1 something failed, 2 bad usage, 3 board locked or not found, 4 no point failed but\n"
    "some verdicts are conditional or not stated (see --decision), 130 stopped by Ctrl+C,\n"
    "143 by SIGTERM, 129 by SIGHUP.\n";

struct Command {
    const char* name;
    int (*run)(const QStringList&);
};
constexpr Command kCommands[] = {
    {"boards", cli::BoardsCommand},   {"backup", cli::BackupCommand},
    {"restore", cli::RestoreCommand}, {"recover", cli::RecoverCommand},
    {"verify", cli::VerifyCommand},   {"auto", cli::AutoCommand},
    {"report", cli::ReportCommand},   {"meters", cli::MetersCommand},
    {"history", cli::HistoryCommand}, {"approve", cli::ApproveCommand},
};

// Standard output closed and checked at the end, so that a full disk, a closed pipe or a
// device that refuses the bytes is never told as success: the status becomes 1.
int CloseStandardOutput(int status) {
    const bool failed = std::ferror(stdout) != 0;  // a write that failed before
    errno = 0;
    if (std::fclose(stdout) == 0 && !failed) return status;
    const std::string reason = errno != 0 ? std::strerror(errno) : "a write failed";
    std::fprintf(stderr, "praxen-cal: the output could not be written to standard output: %s\n",
                 reason.c_str());
    return status == cli::kExitOk || status == cli::kExitUndecided ? cli::kExitFailed : status;
}

int Run(int argc, char* argv[]);

}  // namespace

int main(int argc, char* argv[]) {
    platform::UseUtf8Console();
    const int status = Run(argc, argv);
    return CloseStandardOutput(status);
}

namespace {

int Run(int argc, char* argv[]) {
    // A PDF is drawn with Qt Gui, which needs its application object and a platform: the
    // offscreen one, so that no display is needed, unless the caller names another.
    // approve always draws the certificate's PDF.
    bool pdf = argc > 1 && std::strcmp(argv[1], "approve") == 0;
    for (int i = 1; i < argc; ++i)
        pdf = pdf || std::strcmp(argv[i], "--pdf") == 0 || std::strncmp(argv[i], "--pdf=", 6) == 0;
    // The same record draws the same PDF: the order of its font objects follows Qt's hashes.
    if (pdf) QHashSeed::setDeterministicGlobalSeed();
#ifndef _WIN32
    // Windows' own platform draws without a display; there is no offscreen one there.
    if (pdf && std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    const std::unique_ptr<QCoreApplication> application =
        pdf ? std::make_unique<QGuiApplication>(argc, argv)
            : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(cli::kToolName));
    QCoreApplication::setApplicationVersion(QStringLiteral(PRAXEN_VERSION));
    // Numbers in the record and on the terminal are written the same in every locale.
    std::setlocale(LC_NUMERIC, "C");
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.isEmpty()) {
        std::fputs(kUsage, stderr);
        return cli::kExitUsage;
    }
    const QString name = arguments.takeFirst();
    if (name == QStringLiteral("--help") || name == QStringLiteral("-h") ||
        name == QStringLiteral("help")) {
        std::fputs(kUsage, stdout);
        return cli::kExitOk;
    }
    if (name == QStringLiteral("--version")) {
        std::printf("praxen-cal %s\n", PRAXEN_VERSION);
        return cli::kExitOk;
    }
    // --json: one JSON document on standard output whatever happens.
    const bool json =
        name == QStringLiteral("--json") || arguments.contains(QStringLiteral("--json"));
    cli::SetJsonOutput(json);
    auto fail = [json](const char* message, int status) {
        std::fprintf(stderr, "praxen-cal: %s\n", message);
        if (json) std::fputs(cli::ErrorJson(message, status).c_str(), stdout);
        return status;
    };
    for (const Command& command : kCommands) {
        if (name != QString::fromLatin1(command.name)) continue;
        try {
            const int status = command.run(arguments);
            cli::LogRunOutcome(command.name, status, {});
            return status;
        } catch (const cli::UsageError& e) {
            return fail(e.what(), cli::kExitUsage);
        } catch (const record::RequestError& e) {
            return fail(e.what(), cli::kExitUsage);
        } catch (const record::StepFailure& e) {
            return fail(e.what(), cli::kExitFailed);
        } catch (const cli::Failure& e) {
            cli::LogRunOutcome(command.name, e.Status(), e.what());
            return fail(e.what(), e.Status());
        } catch (const std::exception& e) {  // a bench or a disk that failed beneath us
            cli::LogRunOutcome(command.name, cli::kExitFailed, e.what());
            return fail(e.what(), cli::kExitFailed);
        }
    }
    const std::string unknown = "unknown command '" + name.toStdString() + "'";
    if (json) return fail(unknown.c_str(), cli::kExitUsage);
    std::fprintf(stderr, "praxen-cal: %s\n\n%s", unknown.c_str(), kUsage);
    return cli::kExitUsage;
}

}  // namespace
