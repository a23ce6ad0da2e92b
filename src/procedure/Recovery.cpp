#include "procedure/Recovery.h"

#include <algorithm>
#include <map>

#include "board/Protocol.h"
#include "platform/Files.h"
#include "procedure/Restore.h"
#include "procedure/Upload.h"

namespace procedure {
namespace {

// The SHA-256 of a cleared channel's table (entry i holds i).
const std::string& IdentitySha256() {
    static const std::string sha = [] {
        std::vector<uint16_t> table(board::kEntriesPerChannel);
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(i);
        return TableSha256(table);
    }();
    return sha;
}

}  // namespace

std::vector<uint32_t> RecoveryPlan::Channels() const {
    std::vector<uint32_t> out;
    for (const Item& item : items) out.push_back(item.channel);
    return out;
}

RecoveryPlan PlanRecovery(const std::string& runsFolder, uint32_t slot) {
    RecoveryPlan plan;
    plan.journals = UnfinishedJournals(runsFolder, slot);
    std::map<uint32_t, RecoveryPlan::Item> items;
    for (const JournalRecord& journal : plan.journals) {  // newest first
        for (const JournalChannel& c : journal.channels) {
            if (!AtRisk(c.step) || c.backupFile.empty()) continue;
            const RecoveryPlan::Item item{c.channel, journal.backupFolder, c.backupFile,
                                          c.backupSha256};
            const auto found = items.find(c.channel);
            if (found == items.end())
                items.emplace(c.channel, item);
            else if (found->second.backupSha256 == IdentitySha256())
                found->second = item;  // that backup was taken of a cleared channel
        }
    }
    for (auto& [channel, item] : items) plan.items.push_back(item);
    return plan;
}

std::vector<ChannelRecovery> Recover(const board::Board& board, const RecoveryPlan& plan,
                                     const Progress& progress) {
    std::vector<ChannelRecovery> results;
    for (size_t i = 0; i < plan.items.size(); ++i) {
        const RecoveryPlan::Item& item = plan.items[i];
        Report(progress, i, plan.items.size());
        ChannelRecovery result;
        result.channel = item.channel;
        board::Status status;
        const std::optional<std::vector<uint16_t>> now = ReadTable(board, item.channel, status);
        if (now && TableSha256(*now) == item.backupSha256) {
            result.outcome = ChannelRecovery::Outcome::AlreadyBackup;
            results.push_back(result);
            continue;
        }
        try {
            const BackupManifest manifest = ReadManifest(item.backupFolder);
            const ChannelBackup* entry = manifest.Find(item.channel);
            if (entry == nullptr || entry->file != item.backupFile ||
                entry->sha256 != item.backupSha256)
                throw BackupError("The backup " + item.backupFolder +
                                  " does not hold the table the journal names");
            const std::vector<uint16_t> table = LoadBackupTable(manifest, *entry);
            const UploadResult upload = UploadTableFile(
                board, item.channel, item.backupFolder + "/" + item.backupFile, table);
            if (upload.Ok())
                result.outcome = ChannelRecovery::Outcome::Restored;
            else
                result.error = upload.reason;
        } catch (const BackupError& e) {
            result.error = e.what();
        }
        results.push_back(result);
    }
    const bool allSafe =
        std::all_of(results.begin(), results.end(), [](const auto& r) { return r.Ok(); });
    if (!allSafe) return results;
    for (const JournalRecord& record : plan.journals) {
        JournalRecord done = record;
        for (JournalChannel& c : done.channels)
            if (AtRisk(c.step)) c.step = Step::Restored;
        done.done = true;
        try {
            platform::WriteFileAtomically(ToJson(done), done.folder + "/" + kJournalFile, 0600);
        } catch (const platform::FileError&) {
            // The channels are safe; the next recovery reads them back and finds so.
        }
    }
    return results;
}

std::string ChannelNumbers(const std::vector<uint32_t>& channels) {
    std::string text;
    for (uint32_t c : channels) text += (text.empty() ? "" : ", ") + std::to_string(c);
    return text;
}

}  // namespace procedure
