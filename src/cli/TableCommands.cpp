// boards, backup, restore, report: the commands that need no meter.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <filesystem>

#include "board/Protocol.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/History.h"
#include "cli/RecordFiles.h"
#include "cli/Session.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Recovery.h"
#include "procedure/Restore.h"
#include "procedure/Runs.h"
#include "record/Clock.h"
#include "record/Filing.h"
#include "record/MeterRun.h"
#include "record/Pdf.h"
#include "record/Registered.h"
#include "record/RunRecord.h"

namespace cli {
namespace {

using record::Run;
using record::RunChannel;

// Every command's JSON goes to standard output. A value that is an array is written as an array
// and anything else as an object. The output is indented, and the document holds the whole value
// in one write.
void PrintJson(const QJsonValue& value) {
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    std::fputs(doc.toJson(QJsonDocument::Indented).constData(), stdout);
}

}  // namespace

// Takes no positionals and no board, and needs no lock. It loads the device library and scans its
// slots. With --all every slot the scan returns is reported, the empty ones included; without it
// only occupied slots are reported.
int BoardsCommand(const QStringList& arguments) {
    Parser parser("boards", "List the slots that hold a board, with their channel counts.",
                  "Lists the slots of the device library that hold a board, as the device "
                  "selection window does; --all lists all 32.",
                  true);
    parser.Qt().addOption(
        {QStringLiteral("all"), QStringLiteral("List all 32 slots, the empty ones too.")});
    // Parse returns true when --help was asked for and the help is already printed, so the command
    // ends successfully without loading the library.
    if (parser.Parse(arguments, 0)) return kExitOk;
    const bool all = parser.IsSet("all");
    const BoardOptions options = parser.Board();
    const std::shared_ptr<board::Library> library = LoadLibrary(options);
    const std::vector<board::SlotInfo> scan = board::ScanSlots(*library);
    QJsonArray json;
    int listed = 0;
    for (const board::SlotInfo& s : scan) {
        if (!s.present && !all) continue;
        ++listed;
        // The channel count comes from the product ID alone, not from a query of the board, and an
        // empty slot counts as 0 channels.
        const int channels = s.present ? board::DacCountForProductId(s.info.productId) : 0;
        if (options.json) {
            // An empty slot gets a null productId rather than an empty string. Its status is ""
            // both when it is empty and when it answered well, so a nonempty status always means a
            // board that is present but failing.
            json.append(
                QJsonObject{{"slot", static_cast<int>(s.slot)},
                            {"present", s.present},
                            {"productId", s.present ? QJsonValue(QString::fromStdString(
                                                          procedure::HexText(s.info.productId)))
                                                    : QJsonValue()},
                            {"name", QString::fromStdString(s.info.name)},
                            {"channels", channels},
                            {"compatible", s.Compatible()},
                            {"status", s.present && !s.info.status.Ok()
                                           ? QString::fromStdString(s.info.status.Describe())
                                           : QString()}});
            // The text lines below are skipped so that standard output holds nothing but the one
            // JSON array.
            continue;
        }
        // Each slot gets one of three text forms: "-" for empty, "present, not answering" with the
        // status, or the product ID, name and channel count. An incompatible board is flagged but
        // still listed.
        if (!s.present) {
            std::printf("%2u  -\n", s.slot);
        } else if (!s.info.status.Ok()) {
            std::printf("%2u  present, not answering: %s\n", s.slot,
                        s.info.status.Describe().c_str());
        } else {
            std::printf("%2u  %s  %-32s %2d channels%s\n", s.slot,
                        procedure::HexText(s.info.productId).c_str(), s.info.name.c_str(), channels,
                        s.Compatible() ? "" : "  (not compatible)");
        }
    }
    if (options.json) PrintJson(json);
    // The notice goes to standard error, so in JSON mode standard output still holds a valid empty
    // array. A machine with no board is not a failure, so the exit status stays 0.
    if (listed == 0) std::fputs("no slot holds a board (--all lists the 32 slots)\n", stderr);
    return kExitOk;
}

// The folder DIR defaults to the desktop program's backups folder. OpenTarget resolves the board
// and holds its lock until `target` goes out of scope at return.
int BackupCommand(const QStringList& arguments) {
    Parser parser("backup", "Back up channels' whole tables into a new folder.",
                  "Reads the channels' whole calibration tables into a new backup folder "
                  "<time>-slot<S> inside DIR, in the desktop program's format with its manifest. "
                  "Never overwrites.",
                  true);
    parser.Qt().addOption({QStringLiteral("out"),
                           QStringLiteral("The folder to make the backup in (default: the desktop "
                                          "program's backups folder)."),
                           QStringLiteral("dir")});
    if (parser.Parse(arguments, 0)) return kExitOk;
    const BoardOptions options = parser.Board();
    const std::string root = parser.Value("out").value_or(procedure::DefaultBackupsFolder());
    const Target target = OpenTarget(options);
    // The warning about an unfinished run is only shown; its result is not checked, so a backup
    // still proceeds while a channel may be at risk.
    WarnOfUnfinishedRun(target);
    ProgressLine progress(target.channels.size());
    // The progress callback's index i is an index into target.channels, and is used to name the
    // channel being read.
    const procedure::Backup backup = procedure::BackUp(
        target.Board(), target.identity, target.channels, root, ThisTool(),
        [&](size_t i, size_t) { progress.Show(i, target.channels[i], "reading the table"); });
    progress.Done();
    if (options.json) {
        QJsonArray channels;
        for (const auto& c : backup.channels)
            channels.append(QJsonObject{{"channel", static_cast<int>(c.channel)},
                                        {"file", QString::fromStdString(c.file)},
                                        {"sha256", QString::fromStdString(c.sha256)},
                                        {"error", QString::fromStdString(c.error)}});
        PrintJson(QJsonObject{{"folder", QString::fromStdString(backup.folder)},
                              {"ok", backup.AllOk()},
                              {"error", QString::fromStdString(backup.error)},
                              {"channels", channels}});
    } else {
        // Per-channel errors are printed first, then the warnings for cleared channels. Only the
        // folder path goes to standard output, so a script can capture it.
        for (const auto& c : backup.channels)
            if (!c.Ok()) std::fprintf(stderr, "channel %u: %s\n", c.channel, c.error.c_str());
        for (const auto& c : backup.channels)
            if (c.cleared)
                std::fprintf(stderr,
                             "warning: channel %u holds no calibration (the table of a cleared "
                             "channel): its backup restores none\n",
                             c.channel);
        if (!backup.folder.empty()) std::printf("%s\n", backup.folder.c_str());
    }
    // The failure is thrown after the report, so a partial backup's results and folder are shown
    // before the exit with status 1. The backup's own error is preferred over the generic message.
    if (!backup.AllOk())
        throw Failure(kExitFailed,
                      backup.error.empty() ? "Not every channel was backed up" : backup.error);
    return kExitOk;
}

// One positional, BACKUP_DIR, is required. Everything that can be checked without the board is
// checked first, so that any refusal reads "nothing was restored".
int RestoreCommand(const QStringList& arguments) {
    Parser parser("restore", "Upload a backup's tables again and check them word for word.",
                  "Uploads the tables of BACKUP_DIR to the board of its manifest (or --board), "
                  "after checking each file against the manifest's SHA-256 and the board's product "
                  "ID, and reads every channel back to compare it word for word.",
                  true);
    parser.Qt().addPositionalArgument(QStringLiteral("BACKUP_DIR"),
                                      QStringLiteral("The backup folder."));
    AddHistoryOptions(parser, true);
    if (parser.Parse(arguments, 1)) return kExitOk;
    const BoardOptions options = parser.Board();
    const HistoryOptions historyOptions = ReadHistoryOptions(parser, true);
    const std::string folder = parser.Positionals().at(0);
    procedure::BackupManifest manifest;
    try {
        // ReadManifest and every LoadBackupTable run before OpenTarget. A bad hash or unreadable
        // file in any channel refuses the whole restore, not only that channel.
        manifest = procedure::ReadManifest(folder);
        // Every file is checked before the board is touched.
        for (const auto& entry : manifest.channels) procedure::LoadBackupTable(manifest, entry);
    } catch (const procedure::BackupError& e) {
        throw Failure(kExitFailed, std::string(e.what()) + "; nothing was restored");
    }
    BoardOptions targetOptions = options;
    // --channels is not checked against the board's channel count here, because the channels that
    // matter are those the manifest holds, checked further down.
    targetOptions.channels.reset();  // checked against the manifest below
    // Signals are caught before the board is opened, so a Ctrl+C during the upload is noted and
    // acted on between channels rather than killing the process mid-table.
    CatchStopSignals();
    // The manifest's slot is passed as the default, so without --board the restore goes to the
    // board the backup was taken from.
    const Target target = OpenTarget(targetOptions, manifest.board.slot);
    WarnOfUnfinishedRun(target);
    // A mismatch CheckTarget reports as an error stops the restore before any write. A warning is
    // printed and the restore goes on.
    const procedure::TargetCheck check = procedure::CheckTarget(manifest.board, target.identity);
    if (!check.error.empty()) throw Failure(kExitFailed, check.error + "; nothing was restored");
    if (!check.warning.empty()) std::fprintf(stderr, "warning: %s\n", check.warning.c_str());
    if (manifest.channels.empty())
        throw Failure(kExitFailed,
                      "The backup " + folder + " holds no table; nothing was restored");
    std::vector<uint32_t> channels = options.channels.value_or(std::vector<uint32_t>{});
    for (uint32_t c : channels)
        if (manifest.Find(c) == nullptr)
            throw Failure(kExitFailed, "The backup " + folder + " holds no table of channel " +
                                           std::to_string(c) + "; nothing was restored");
    // A backup that failed for some channels restores the others, and says it is not whole.
    const bool whole = options.channels.has_value() || manifest.missing.empty();
    if (!whole)
        std::fprintf(stderr, "warning: the backup is incomplete: channels %s were not backed up\n",
                     procedure::ChannelNumbers(manifest.missing).c_str());
    // Without --channels every channel the manifest holds is restored, in the manifest's order.
    if (channels.empty())
        for (const auto& entry : manifest.channels) channels.push_back(entry.channel);
    std::string runFolder;
    try {
        // The run folder is made before any upload, so a failure here still touches nothing on the
        // board.
        runFolder = procedure::MakeRunFolder(target.identity.slot);
    } catch (const std::exception& e) {
        throw Failure(kExitFailed, std::string(e.what()) + "; nothing was restored");
    }
    Run record;
    record.id = record::NewRunId();
    record.command = "restore";
    record.toolVersion = PRAXEN_VERSION;
    record.slot = target.identity.slot;
    record.productId = target.identity.productId;
    record.boardName = target.identity.name;
    record.item.asset = historyOptions.asset;
    record.backupFolder = folder;
    record.started = record::Now();
    ProgressLine progress(channels.size());
    procedure::RunControl control;
    // RunRestore reports each phase through `control.phase` and polls `control.stop` between
    // channels. The polled stop request is the signal handlers' flag.
    control.phase = [&](size_t i, uint32_t channel, const char* phase) {
        progress.Show(i, channel, phase);
    };
    control.stop = [] { return SignalStopRequested(); };
    procedure::RunResult result;
    try {
        result = procedure::RunRestore(target.Board(), target.identity, manifest, channels,
                                       runFolder, ThisTool(), control);
    } catch (const std::runtime_error& e) {  // procedure::BackupError, procedure::RunError
        throw Failure(kExitFailed, e.what());
    }
    progress.Done();
    // `ok` is false as soon as the run was stopped for any reason, and again for any channel whose
    // action is not Restored.
    bool ok = result.stopped == procedure::StopReason::None;
    QJsonArray json;
    for (const auto& r : result.channels) {
        const bool restored = r.outcome.action == procedure::Action::Restored;
        ok = ok && restored;
        if (options.json)
            json.append(QJsonObject{{"channel", static_cast<int>(r.channel)},
                                    {"restored", restored},
                                    {"error", QString::fromStdString(r.note)}});
        else if (restored)
            std::printf("channel %u: restored, read back word for word\n", r.channel);
        else
            std::printf("channel %u: NOT restored: %s\n", r.channel, r.note.c_str());
    }
    if (options.json) PrintJson(json);
    // The run's record, for the history: what each channel holds now.
    for (const auto& r : result.channels) {
        RunChannel c;
        c.channel = r.channel;
        c.backupFile = r.backupFile;
        c.sha256Before = r.sha256Before;
        c.sha256After = r.sha256After;
        c.action = r.outcome.action == procedure::Action::Restored ? "restored" : "not done";
        c.verdict = c.action == "restored" ? "pass" : "not done";
        c.passed = c.action == "restored";
        c.note = r.note;
        record.channels.push_back(c);
    }
    record.ended = record::Now();
    // Only a stop that was asked for marks the record as interrupted. Any other stop reason leaves
    // it unmarked but still fails the exit status through `ok`.
    record.interrupted = result.stopped == procedure::StopReason::Asked;
    try {
        record::WriteRunJson(record, runFolder);
        record::StoreFinishedRun(historyOptions, runFolder);
    } catch (const platform::FileError& e) {
        std::fprintf(stderr, "warning: the run's record could not be written: %s\n", e.what());
    }
    // A stopped restore exits with the signal's status (130, 143 or 129), or 1 when output was
    // closed, even if every channel it reached was restored.
    if (result.stopped == procedure::StopReason::Asked) return StoppedStatus();
    return ok && whole ? kExitOk : kExitFailed;
}

// Recovery always considers every channel the unfinished runs name, so --channels is dropped.
// Signals are caught before the board is opened and its lock taken.
int RecoverCommand(const QStringList& arguments) {
    Parser parser("recover", "Put back the backup of channels that a run left unfinished.",
                  "Finds the runs on the board (--board, else the one start-up would resolve) "
                  "that ended before they were done (killed, the machine off), reads back each "
                  "channel they may have left without calibration or with an unverified table, "
                  "and uploads its backup where the board does not hold it already.",
                  true);
    if (parser.Parse(arguments, 0)) return kExitOk;
    BoardOptions options = parser.Board();
    options.channels.reset();
    CatchStopSignals();
    const Target target = OpenTarget(options);
    const procedure::RecoveryPlan plan =
        procedure::PlanRecovery(target.Board(), target.identity, procedure::RunsFolder());
    // What recovery cannot act on is told first, and fails the command.
    for (const std::string& problem : plan.unreadable)
        std::fprintf(stderr,
                     "%s: what its run left undone cannot be told; check the board's channels, "
                     "then move the run's folder away\n",
                     problem.c_str());
    for (const std::string& other : plan.otherBoard) std::fprintf(stderr, "%s\n", other.c_str());
    // Unreadable journals and runs of another board do not stop recovery of the rest, but they
    // make the command exit with 1.
    const bool blocked = !plan.unreadable.empty() || !plan.otherBoard.empty();
    // With no journal to act on, JSON mode prints an empty array. The "nothing to recover" line
    // appears only when nothing was blocked.
    if (plan.journals.empty()) {
        if (options.json)
            PrintJson(QJsonArray());
        else if (!blocked)
            std::printf("nothing to recover on the board in slot %u\n", target.identity.slot);
        return blocked ? kExitFailed : kExitOk;
    }
    // Journals can exist while the plan is empty, when all their channels are safe. The at-risk
    // warning is shown only when some channel needs work.
    if (!plan.Empty())
        std::fprintf(stderr,
                     "The last run on the board in slot %u ended before it was done: channels %s "
                     "may be without calibration or hold an unverified table.\n",
                     target.identity.slot, procedure::ChannelNumbers(plan.Channels()).c_str());
    ProgressLine progress(plan.items.size());
    // The results are paired by index with plan.items, which is also how the progress callback and
    // the loop below name each channel and its backup folder.
    const std::vector<procedure::ChannelRecovery> results = procedure::Recover(
        target.Board(), plan,
        [&](size_t i, size_t) { progress.Show(i, plan.items[i].channel, "reading back"); });
    progress.Done();
    bool ok = !blocked;
    QJsonArray json;
    // Channels the plan found safe are reported as recovered and left untouched. They never affect
    // `ok`.
    for (const procedure::RecoveryPlan::Safe& s : plan.safe) {
        if (options.json)
            json.append(QJsonObject{{"channel", static_cast<int>(s.channel)},
                                    {"recovered", true},
                                    {"left", QString::fromStdString("holds " + s.holds)}});
        else
            std::printf("channel %u: left as it is: it holds %s\n", s.channel, s.holds.c_str());
    }
    for (size_t i = 0; i < results.size(); ++i) {
        const procedure::ChannelRecovery& r = results[i];
        const std::string& backup = plan.items[i].backupFolder;
        ok = ok && r.Ok();
        // The outcome picks one of three phrases: the board already held the backup, the backup
        // was uploaded and verified, or the channel was not recovered. The error text is appended
        // only when it is nonempty.
        const char* outcome = r.outcome == procedure::ChannelRecovery::Outcome::AlreadyBackup
                                  ? "holds its backup already"
                              : r.outcome == procedure::ChannelRecovery::Outcome::Restored
                                  ? "backup uploaded, read back word for word"
                                  : "NOT recovered";
        if (options.json)
            json.append(QJsonObject{{"channel", static_cast<int>(r.channel)},
                                    {"recovered", r.Ok()},
                                    {"backup", QString::fromStdString(backup)},
                                    {"error", QString::fromStdString(r.error)}});
        else
            std::printf("channel %u: %s (%s)%s%s\n", r.channel, outcome, backup.c_str(),
                        r.error.empty() ? "" : ": ", r.error.c_str());
    }
    for (const std::string& notice : plan.notices) std::printf("%s\n", notice.c_str());
    if (options.json) PrintJson(json);
    return ok ? kExitOk : kExitFailed;
}

// There is no board option, but the parser still adds --json, which is read below with IsSet.
int ReportCommand(const QStringList& arguments) {
    Parser parser(
        "report", "Render a stored run again.",
        "Reads RUN.json and writes its HTML report, its CSV and its PDF again, byte "
        "for byte as the run wrote them (a PDF dated with the time of issue). A RUN.json whose "
        "SHA-256 differs from the one kept beside it (RUN.json.sha256) is refused, and "
        "so is a certificate's without one.",
        false);
    parser.Qt().addPositionalArgument(QStringLiteral("RUN.json"), QStringLiteral("A run record."));
    parser.Qt().addOptions(
        {{QStringLiteral("html"),
          QStringLiteral("Write the HTML report to <out> (-: standard output)."),
          QStringLiteral("out")},
         {QStringLiteral("csv"), QStringLiteral("Write the CSV to <out> (-: standard output)."),
          QStringLiteral("out")},
         {QStringLiteral("pdf"),
          QStringLiteral("Write the report as PDF to <out> (-: standard output)."),
          QStringLiteral("out")},
         {QStringLiteral("paper"),
          QStringLiteral("The PDF's paper: A4 or Letter (default: the record's)."),
          QStringLiteral("size")}});
    if (parser.Parse(arguments, 1)) return kExitOk;
    const std::string path = parser.Positionals().at(0);
    const auto html = parser.Value("html");
    const auto csv = parser.Value("csv");
    const auto pdf = parser.Value("pdf");
    const bool json = parser.IsSet("json");
    // Each output named "-" adds 1, and an option that was not given compares unequal to "-". For
    // example, --html - --pdf out.pdf gives 1, and --html - --csv - gives 2, which is refused.
    const int toStandardOutput = (html == platform::kStandardOutput) +
                                 (csv == platform::kStandardOutput) +
                                 (pdf == platform::kStandardOutput);
    // With --json and no output option, the HTML would go to standard output beside the JSON
    // document, so that case is refused too.
    if (json && (toStandardOutput > 0 || (!html && !csv && !pdf)))
        throw UsageError(
            "report --json: standard output holds the JSON document; name the "
            "files to write with --html, --csv or --pdf");
    if (toStandardOutput > 1)
        throw UsageError("report: only one output can be - (standard output)");
    // ReadCheckedRecord yields the parsed run, the hash kept beside the file (empty when there is
    // none) and the hash of the file as read.
    const CheckedRecord checked = ReadCheckedRecord(path);
    const Run& run = checked.run;
    const std::string& kept = checked.keptSha256;
    const std::string& sha256 = checked.sha256;
    // A record without an end renders as an unfinished run's report, never as a certificate.
    if (kept.empty() && run.certificate.isCertificate && run.Finished())
        throw Failure(kExitFailed, path + ": a certificate's record without " + path +
                                       ".sha256: it cannot be shown unaltered; nothing rendered");
    // The paper is the record's, A4 when the record names none, and --paper overrides both.
    std::string paper = run.certificate.paper.empty() ? "A4" : run.certificate.paper;
    if (const auto v = parser.Value("paper")) paper = record::ParsePaper(v, std::nullopt);
    QJsonObject written;
    try {
        // The files are written in the order HTML, CSV, PDF. A failure in a later one leaves the
        // earlier ones already written and exits with 1.
        if (html) platform::WriteOutputFile(ToHtml(run, kept), *html);
        if (csv) platform::WriteOutputFile(ToCsv(run), *csv);
        if (pdf) WritePdf(run, kept, *pdf, paper);
    } catch (const std::exception& e) {  // platform::FileError, a PDF not drawn
        throw Failure(kExitFailed, e.what());
    }
    // With no output option the HTML report goes to standard output. --json has already ruled this
    // case out, so it never mixes with the JSON document.
    if (!html && !csv && !pdf) std::fputs(ToHtml(run, kept).c_str(), stdout);
    if (json) {
        // `written` maps each requested format to its destination. None of them can be "-" here,
        // since --json refused that.
        for (const auto& [format, out] : {std::pair{"html", html}, {"csv", csv}, {"pdf", pdf}})
            if (out) written[QString::fromLatin1(format)] = QString::fromStdString(*out);
        PrintJson(QJsonObject{{"record", QString::fromStdString(path)},
                              {"sha256", QString::fromStdString(sha256)},
                              {"written", written}});
    }
    return kExitOk;
}

}  // namespace cli
