// boards, backup, restore, report: the commands that need no meter.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "Arguments.h"
#include "Commands.h"
#include "Files.h"
#include "Platform.h"
#include "Protocol.h"
#include "Restore.h"
#include "RunRecord.h"
#include "Session.h"

namespace cli {
namespace {

std::string Hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

void PrintJson(const QJsonValue& value) {
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    std::fputs(doc.toJson(QJsonDocument::Indented).constData(), stdout);
}

std::string ReadWhole(const std::string& path) {
    // Never waits on a FIFO or reads a device. A whole board at the most test points and
    // fit points makes under 2 MB; the caller puts the path before the reason.
    constexpr size_t kMostRecordBytes = size_t{8} << 20;
    try {
        return platform::ReadRegularFile(path, kMostRecordBytes);
    } catch (const platform::ReadError& e) {
        throw Failure(kExitFailed, e.Reason());
    }
}

}  // namespace

int BoardsCommand(const QStringList& arguments) {
    Parser parser("boards", "List the 32 slots with their boards and channel counts.",
                  "Lists the 32 slots of the device library, as the device selection window does.",
                  true);
    if (parser.Parse(arguments, 0)) return kExitOk;
    const BoardOptions options = parser.Board();
    const std::shared_ptr<board::Library> library = LoadLibrary(options);
    const std::vector<board::SlotInfo> scan = board::ScanSlots(*library);
    QJsonArray json;
    for (const board::SlotInfo& s : scan) {
        const int channels = s.present ? board::DacCountForProductId(s.info.productId) : 0;
        if (options.json) {
            json.append(QJsonObject{
                {"slot", static_cast<int>(s.slot)},
                {"present", s.present},
                {"productId", s.present ? QJsonValue(QString::fromStdString(Hex4(s.info.productId)))
                                        : QJsonValue()},
                {"name", QString::fromStdString(s.info.name)},
                {"channels", channels},
                {"compatible", s.Compatible()},
                {"status", s.present && !s.info.status.Ok()
                               ? QString::fromStdString(s.info.status.Describe())
                               : QString()}});
            continue;
        }
        if (!s.present) {
            std::printf("%2u  -\n", s.slot);
        } else if (!s.info.status.Ok()) {
            std::printf("%2u  present, not answering: %s\n", s.slot,
                        s.info.status.Describe().c_str());
        } else {
            std::printf("%2u  %s  %-32s %2d channels%s\n", s.slot, Hex4(s.info.productId).c_str(),
                        s.info.name.c_str(), channels, s.Compatible() ? "" : "  (not compatible)");
        }
    }
    if (options.json) PrintJson(json);
    return kExitOk;
}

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
    ProgressLine progress(target.channels.size());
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
        for (const auto& c : backup.channels)
            if (!c.Ok()) std::fprintf(stderr, "channel %u: %s\n", c.channel, c.error.c_str());
        if (!backup.folder.empty()) std::printf("%s\n", backup.folder.c_str());
    }
    if (!backup.AllOk())
        throw Failure(kExitFailed,
                      backup.error.empty() ? "Not every channel was backed up" : backup.error);
    return kExitOk;
}

int RestoreCommand(const QStringList& arguments) {
    Parser parser("restore", "Upload a backup's tables again and check them word for word.",
                  "Uploads the tables of BACKUP_DIR to the board of its manifest (or --board), "
                  "after checking each file against the manifest's SHA-256 and the board's product "
                  "ID, and reads every channel back to compare it word for word.",
                  true);
    parser.Qt().addPositionalArgument(QStringLiteral("BACKUP_DIR"),
                                      QStringLiteral("The backup folder."));
    if (parser.Parse(arguments, 1)) return kExitOk;
    const BoardOptions options = parser.Board();
    const std::string folder = parser.Positionals().at(0);
    procedure::BackupManifest manifest;
    try {
        manifest = procedure::ReadManifest(folder);
        // Every file is checked before the board is touched.
        for (const auto& entry : manifest.channels) procedure::LoadBackupTable(manifest, entry);
    } catch (const procedure::BackupError& e) {
        throw Failure(kExitFailed, std::string(e.what()) + "; nothing was restored");
    }
    BoardOptions targetOptions = options;
    targetOptions.channels.reset();  // checked against the manifest below
    const Target target = OpenTarget(targetOptions, manifest.board.slot);
    const procedure::TargetCheck check = procedure::CheckTarget(manifest.board, target.identity);
    if (!check.error.empty()) throw Failure(kExitFailed, check.error + "; nothing was restored");
    if (!check.warning.empty()) std::fprintf(stderr, "warning: %s\n", check.warning.c_str());
    std::vector<uint32_t> channels = options.channels.value_or(std::vector<uint32_t>{});
    for (uint32_t c : channels)
        if (manifest.Find(c) == nullptr)
            throw Failure(kExitUsage,
                          "--channels: the backup holds no table of channel " + std::to_string(c));
    if (channels.empty())
        for (const auto& entry : manifest.channels) channels.push_back(entry.channel);
    const platform::PrivateFolder temp(platform::TempPath(), "praxen-cal-");
    ProgressLine progress(channels.size());
    std::vector<procedure::ChannelRestore> results;
    try {
        results = procedure::RestoreBackup(
            target.Board(), manifest, channels, temp.Path() + "/Cal.txt",
            [&](size_t i, size_t) { progress.Show(i, channels[i], "uploading"); });
    } catch (const procedure::BackupError& e) {
        throw Failure(kExitFailed, e.what());
    }
    progress.Done();
    bool ok = true;
    QJsonArray json;
    for (const auto& r : results) {
        ok = ok && r.error.empty();
        if (options.json)
            json.append(QJsonObject{{"channel", static_cast<int>(r.channel)},
                                    {"restored", r.error.empty()},
                                    {"error", QString::fromStdString(r.error)}});
        else if (r.error.empty())
            std::printf("channel %u: restored, read back word for word\n", r.channel);
        else
            std::printf("channel %u: NOT restored: %s\n", r.channel, r.error.c_str());
    }
    if (options.json) PrintJson(json);
    return ok ? kExitOk : kExitFailed;
}

int ReportCommand(const QStringList& arguments) {
    Parser parser("report", "Render a stored run again.",
                  "Reads RUN.json and writes its HTML report and its CSV again.", false);
    parser.Qt().addPositionalArgument(QStringLiteral("RUN.json"), QStringLiteral("A run record."));
    parser.Qt().addOptions(
        {{QStringLiteral("html"), QStringLiteral("Write the HTML report to <out>."),
          QStringLiteral("out")},
         {QStringLiteral("csv"), QStringLiteral("Write the CSV to <out>."),
          QStringLiteral("out")}});
    if (parser.Parse(arguments, 1)) return kExitOk;
    const std::string path = parser.Positionals().at(0);
    Run run;
    try {
        run = FromJson(ReadWhole(path));
    } catch (const std::exception& e) {  // not a record, or a value in it is not a number
        throw Failure(kExitFailed, path + ": " + e.what());
    }
    const auto html = parser.Value("html");
    const auto csv = parser.Value("csv");
    try {
        if (html) platform::WriteFileAtomically(ToHtml(run), *html);
        if (csv) platform::WriteFileAtomically(ToCsv(run), *csv);
    } catch (const platform::FileError& e) {
        throw Failure(kExitFailed, e.what());
    }
    if (!html && !csv) std::fputs(ToHtml(run).c_str(), stdout);
    return kExitOk;
}

}  // namespace cli
