#include "procedure/Journal.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <set>

#include "board/Protocol.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Restore.h"

namespace procedure {
namespace {

struct NamedStep {
    Step step;
    const char* name;
};
constexpr NamedStep kSteps[] = {
    {Step::BackedUp, "backed up"},  {Step::Clearing, "clearing"}, {Step::Cleared, "cleared"},
    {Step::Uploading, "uploading"}, {Step::Uploaded, "uploaded"}, {Step::Verified, "verified"},
    {Step::Restoring, "restoring"}, {Step::Restored, "restored"}, {Step::Failed, "failed"},
};

constexpr size_t kMostJournalBytes = 1 << 20;

// The folders of the journals that this process is writing now. Never destroyed: a
// journal held by a static object ends after every function-local static.
std::set<std::string>& LiveJournals() {
    static auto* const folders = new std::set<std::string>;
    return *folders;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

const char* StepName(Step step) {
    for (const NamedStep& s : kSteps)
        if (s.step == step) return s.name;
    return "backed up";
}

std::optional<Step> StepFromName(std::string_view name) {
    for (const NamedStep& s : kSteps)
        if (name == s.name) return s.step;
    return std::nullopt;
}

bool AtRisk(Step step) {
    return step != Step::BackedUp && step != Step::Verified && step != Step::Restored;
}

const JournalChannel* JournalRecord::Find(uint32_t channel) const {
    for (const JournalChannel& c : channels)
        if (c.channel == channel) return &c;
    return nullptr;
}

std::vector<uint32_t> JournalRecord::AtRiskChannels() const {
    std::vector<uint32_t> out;
    for (const JournalChannel& c : channels)
        if (AtRisk(c.step)) out.push_back(c.channel);
    return out;
}

std::string ToJson(const JournalRecord& r) {
    QJsonArray channels;
    for (const JournalChannel& c : r.channels)
        channels.append(QJsonObject{{"channel", static_cast<int>(c.channel)},
                                    {"step", StepName(c.step)},
                                    {"backupFile", Q(c.backupFile)},
                                    {"backupSha256", Q(c.backupSha256)},
                                    {"tableSha256", Q(c.tableSha256)}});
    const QJsonObject root{
        {"format", kJournalFormat},
        {"version", kJournalVersion},
        {"tool", QJsonObject{{"name", Q(r.tool.name)}, {"version", Q(r.tool.version)}}},
        {"pid", static_cast<qint64>(r.pid)},
        {"command", Q(r.command)},
        {"board", QJsonObject{{"slot", static_cast<int>(r.board.slot)},
                              {"productId", Q(HexText(r.board.productId))},
                              {"name", Q(r.board.name)}}},
        {"started", Q(r.started)},
        {"updated", Q(r.updated)},
        {"backupFolder", Q(r.backupFolder)},
        {"done", r.done},
        {"channels", channels},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

JournalRecord JournalFromJson(const std::string& text, const std::string& folder) {
    const std::string path = folder + "/" + kJournalFile;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    const QJsonObject root = doc.object();
    if (doc.isNull() || root.value("format").toString() != kJournalFormat ||
        root.value("version").toInt() != kJournalVersion)
        throw JournalError("The journal " + path + " is not a run journal of version 1");
    JournalRecord r;
    r.folder = folder;
    r.tool = {root.value("tool").toObject().value("name").toString().toStdString(),
              root.value("tool").toObject().value("version").toString().toStdString()};
    r.pid = root.value("pid").toInteger();
    r.command = root.value("command").toString().toStdString();
    const QJsonObject board = root.value("board").toObject();
    const int slot = board.value("slot").toInt(-1);
    bool ok = false;
    const uint32_t productId = board.value("productId").toString().mid(2).toUInt(&ok, 16);
    if (slot < 0 || slot >= static_cast<int>(board::kSlots) || !ok)
        throw JournalError("The journal " + path + " names no board");
    r.board = {static_cast<uint32_t>(slot), productId,
               board.value("name").toString().toStdString()};
    r.started = root.value("started").toString().toStdString();
    r.updated = root.value("updated").toString().toStdString();
    r.backupFolder = root.value("backupFolder").toString().toStdString();
    r.done = root.value("done").toBool(false);
    for (const QJsonValue& value : root.value("channels").toArray()) {
        const QJsonObject o = value.toObject();
        const int channel = o.value("channel").toInt(-1);
        const std::optional<Step> step = StepFromName(o.value("step").toString().toStdString());
        if (channel < 0 || channel >= static_cast<int>(board::kMaxChannels) || !step)
            throw JournalError("The journal " + path + " has a bad channel entry");
        r.channels.push_back({static_cast<uint32_t>(channel), *step,
                              o.value("backupFile").toString().toStdString(),
                              o.value("backupSha256").toString().toStdString(),
                              o.value("tableSha256").toString().toStdString()});
    }
    return r;
}

JournalRecord ReadJournal(const std::string& folder) {
    const std::string path = folder + "/" + kJournalFile;
    try {
        return JournalFromJson(platform::ReadRegularFile(path, kMostJournalBytes), folder);
    } catch (const platform::ReadError& e) {
        throw JournalError("Cannot read the journal " + path + ": " + e.Reason());
    }
}

Journal::Journal(JournalRecord record) : record_(std::move(record)) {
    record_.pid = static_cast<int64_t>(::getpid());
    if (record_.started.empty()) record_.started = LocalTimeNow();
    Write();
    LiveJournals().insert(record_.folder);
}

Journal::~Journal() {
    LiveJournals().erase(record_.folder);
}

void Journal::SetBackup(const BackupManifest& manifest) {
    record_.backupFolder = manifest.folder;
    for (const ChannelBackup& b : manifest.channels) {
        JournalChannel& c = Channel(b.channel);
        c.step = Step::BackedUp;
        c.backupFile = b.file;
        c.backupSha256 = b.sha256;
    }
    Write();
}

void Journal::Set(uint32_t channel, Step step, const std::string& tableSha256) {
    JournalChannel& c = Channel(channel);
    c.step = step;
    if (!tableSha256.empty()) c.tableSha256 = tableSha256;
    Write();
}

void Journal::Finish() {
    record_.done = true;
    Write();
}

JournalChannel& Journal::Channel(uint32_t channel) {
    for (JournalChannel& c : record_.channels)
        if (c.channel == channel) return c;
    record_.channels.push_back({channel, Step::BackedUp, {}, {}, {}});
    return record_.channels.back();
}

void Journal::Write() {
    record_.updated = LocalTimeNow();
    platform::WriteFileAtomically(ToJson(record_), record_.folder + "/" + kJournalFile, 0600);
}

std::string RunsFolder() {
    return StateFolder() + platform::kPathSeparator + "runs";
}

std::string MakeRunFolder(uint32_t slot) {
    std::string error;
    const std::string folder = MakeStampedFolder(RunsFolder(), slot, error);
    if (folder.empty()) throw std::runtime_error(error);
    return folder;
}

std::vector<JournalRecord> UnfinishedJournals(const std::string& runsFolder, uint32_t slot) {
    std::vector<JournalRecord> out;
    const QDir dir(Q(runsFolder));
    const QString suffix = QStringLiteral("-slot%1").arg(slot);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // <time>-slot<S> or <time>-slot<S>-N
        if (!name.endsWith(suffix) && !name.contains(suffix + QLatin1Char('-'))) continue;
        const std::string folder = runsFolder + platform::kPathSeparator + name.toStdString();
        if (!QFileInfo::exists(Q(folder + "/" + kJournalFile))) continue;
        try {
            JournalRecord r = ReadJournal(folder);
            if (r.done || r.board.slot != slot || LiveJournals().contains(folder)) continue;
            out.push_back(std::move(r));
        } catch (const JournalError&) {
        }
    }
    std::reverse(out.begin(), out.end());  // the names sort by time
    return out;
}

}  // namespace procedure
