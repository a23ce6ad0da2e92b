/*
 * Backs up channels' calibration tables into a new stamped folder. BackUp makes the folder with
 * MakeStampedFolder, then for each channel reads the table with ReadTable, writes it as text
 * through FormatCalTable and WriteNewFile, and records the file's hash, its first and last entries
 * and whether it is the identity table. After the channels, Manifest turns the collected results
 * into manifest.json. Each requested channel gets exactly one result: a folder failure is copied
 * into every channel's error, and a manifest failure marks each channel that had succeeded as
 * failed.
 */
#include "procedure/Backup.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "board/Protocol.h"
#include "calibration/CalTable.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace procedure {
namespace {

// Passed to MakeFolder as each new backup folder's mode; octal 0700 grants access to the owner
// alone on POSIX.
constexpr uint32_t kBackupFolderMode = 0700;
// With this bound, MakeStampedFolder tries the bare name, then suffixes -2 through -1000, before
// it gives up.
constexpr int kMostNameTries = 1000;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QJsonObject Manifest(const BoardIdentity& identity, const Tool& tool,
                     const std::vector<ChannelBackup>& channels) {
    QJsonArray entries;
    QJsonArray missing;
    for (const ChannelBackup& channel : channels) {
        // A failed channel gets no entry, only its number in "missing"; "complete" is true only
        // when no channel failed.
        if (!channel.Ok()) {
            missing.append(static_cast<int>(channel.channel));
            continue;
        }
        entries.append(QJsonObject{{"channel", static_cast<int>(channel.channel)},
                                   {"file", Q(channel.file)},
                                   {"sha256", Q(channel.sha256)},
                                   {"low", Q(HexText(channel.low))},
                                   {"high", Q(HexText(channel.high))}});
    }
    return QJsonObject{
        {"format", kBackupFormat},
        {"version", kBackupVersion},
        {"created", Q(LocalTimeNow())},
        {"tool", QJsonObject{{"name", Q(tool.name)}, {"version", Q(tool.version)}}},
        {"board", QJsonObject{{"slot", static_cast<int>(identity.slot)},
                              {"productId", Q(HexText(identity.productId))},
                              {"name", Q(identity.name)}}},
        {"channels", entries},
        // A backup that failed for some channels says so: a restore of it is not whole.
        {"complete", missing.isEmpty()},
        {"missing", missing},
    };
}

// Entry i holds i: what a cleared channel holds.
bool IsIdentity(const std::vector<uint16_t>& table) {
    // For example, {0, 1, 2} passes, while {0, 1, 5} fails at i = 2; an empty table counts as
    // identity.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] != static_cast<uint16_t>(i)) return false;
    return true;
}

#ifdef _WIN32
// %LOCALAPPDATA%: Windows has no HOME, and POSIX rules would put the records at the root of
// the drive. XDG_STATE_HOME, when it names a folder, still wins (tests keep their own).
std::string HomeState() {
    // Only an absolute XDG_STATE_HOME overrides the local application data folder; a relative one
    // is ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME");
        state != nullptr && QDir::isAbsolutePath(QString::fromLocal8Bit(state)))
        return state;
    // In Windows' own form: every path the program shows is one a Windows user can paste.
    return QDir::toNativeSeparators(
               QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .toStdString();
}
#else
std::string HomeState() {
    // Only an absolute XDG_STATE_HOME is taken; with HOME unset as well, the result is
    // "/.local/state".
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return state;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state";
}
#endif

}  // namespace

std::string LocalTimeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    // Converting to a fixed offset equal to the current one keeps the clock time but makes the ISO
    // text carry the offset, such as "+01:00".
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

std::string HexText(uint32_t value) {
    char text[sizeof "0x00000000"];
    // %04X pads to at least four digits: 0x248 gives "0x0248", while 0x12345 gives "0x12345"; the
    // buffer holds up to eight digits.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string MakeStampedFolder(const std::string& root, uint32_t slot, std::string& error) {
    // mkpath also creates missing parents and succeeds when root already exists.
    if (!QDir().mkpath(Q(root))) {
        error = "Cannot create folder " + root;
        return {};
    }
    const std::string base =
        root + platform::kPathSeparator +
        QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString() + "-slot" +
        std::to_string(slot);
    // For example, if ".../20261217-050000-slot3" exists, "-2" is tried next; only EEXIST moves
    // on, and any other errno stops with its message.
    for (int n = 1; n <= kMostNameTries; ++n) {
        const std::string path = n == 1 ? base : base + "-" + std::to_string(n);
        int failure = 0;
        if (platform::MakeFolder(path, kBackupFolderMode, failure)) return path;
        if (failure != EEXIST) {
            error =
                "Cannot create folder " + path + ": " + std::generic_category().message(failure);
            return {};
        }
    }
    error = "Cannot create a new folder in " + root;
    return {};
}

std::string StateFolder() {
    return HomeState() + platform::kPathSeparator + "praxen-abscal";
}

std::string DefaultBackupsFolder() {
    return StateFolder() + platform::kPathSeparator + "backups";
}

bool Backup::AllOk() const {
    // Without a folder, or with a folder or manifest error, the backup is not whole, even when the
    // channel list is empty.
    if (folder.empty() || !error.empty()) return false;
    for (const ChannelBackup& channel : channels)
        if (!channel.Ok()) return false;
    return true;
}

std::optional<std::vector<uint16_t>> ReadTable(const board::Board& board, uint32_t channel,
                                               board::Status& status) {
    std::vector<uint16_t> table(board::kEntriesPerChannel);
    // The table is sized to board::kEntriesPerChannel before ReadCalWords fills it from entry 0,
    // with reads that start at kFirstReadBytes.
    uint32_t chunk = kFirstReadBytes;
    status = board.ReadCalWords(channel, 0, table, chunk);
    if (!status.Ok()) return std::nullopt;
    return table;
}

Backup BackUp(const board::Board& board, const BoardIdentity& identity,
              const std::vector<uint32_t>& channels, const std::string& root, const Tool& tool,
              const Progress& progress) {
    Backup backup;
    backup.folder = MakeStampedFolder(root, identity.slot, backup.error);
    for (size_t i = 0; i < channels.size(); ++i) {
        ChannelBackup result;
        result.channel = channels[i];
        // No folder means nothing can be written, so each channel carries the folder's error, and
        // no progress is reported.
        if (backup.folder.empty()) {
            result.error = backup.error;
            backup.channels.push_back(result);
            continue;
        }
        Report(progress, i, channels.size());
        board::Status status;
        const std::optional<std::vector<uint16_t>> table = ReadTable(board, channels[i], status);
        if (!table) {
            result.error = "the table could not be read: " + status.Describe();
            backup.channels.push_back(result);
            continue;
        }
        // This fixed-extent span needs the table's size to equal calibration::kCalTableLines.
        const std::string text = calibration::FormatCalTable(
            std::span<const uint16_t, calibration::kCalTableLines>(table->data(), table->size()));
        const std::string file = "ch" + std::to_string(channels[i]) + ".txt";
        try {
            platform::WriteNewFile(text, backup.folder + platform::kPathSeparator + file);
            result.file = file;
            // The hash covers the exact text written, so the file can be checked against the
            // manifest later.
            result.sha256 = QCryptographicHash::hash(QByteArray::fromStdString(text),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .toStdString();
            result.low = table->front();
            result.high = table->back();
            result.cleared = IsIdentity(*table);
        } catch (const platform::FileError& e) {
            result.error = e.what();
        }
        backup.channels.push_back(result);
    }
    // Without a folder there is nowhere to write a manifest.
    if (backup.folder.empty()) return backup;
    try {
        const QByteArray manifest = QJsonDocument(Manifest(identity, tool, backup.channels))
                                        .toJson(QJsonDocument::Indented);
        platform::WriteNewFile(manifest.toStdString(), backup.folder + "/manifest.json");
    } catch (const platform::FileError& e) {
        backup.error = e.what();
        // Without the manifest, no channel's file is recorded, so channels that succeeded are
        // turned into failures as well.
        for (ChannelBackup& channel : backup.channels)
            if (channel.Ok()) channel.error = "the manifest could not be written: " + backup.error;
    }
    return backup;
}

}  // namespace procedure
