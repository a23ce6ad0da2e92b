/*
 * Marks, unmarks and finds run folders that wait for the history, by a marker file named
 * kPendingFile in each run folder. MarkPending writes it atomically; ClearPending and IsPending
 * ignore filesystem errors; PendingRuns scans one level of a runs folder for marked subfolders.
 */
#include "history/Pending.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"

namespace history {
void MarkPending(const std::string& runFolder, const std::string& why) {
    platform::WriteFileAtomically("This run is not in the history yet" +
                                      (why.empty() ? std::string() : ": " + why) +
                                      "\n'praxen-cal history sync' stores it.\n",
                                  runFolder + "/" + kPendingFile, 0644);
}

void ClearPending(const std::string& runFolder) {
    // Any failure is ignored, including a marker that is already gone.
    std::error_code ignored;
    std::filesystem::remove(platform::FsPath(runFolder + "/" + kPendingFile), ignored);
}

bool IsPending(const std::string& runFolder) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(platform::FsPath(runFolder + "/" + kPendingFile),
                                            ignored);
}

std::vector<std::string> PendingRuns(const std::string& runsFolder) {
    std::vector<std::string> out;
    // A missing or unreadable runsFolder leaves the iterator at its end, so the result is empty.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::FsPath(runsFolder), error)) {
        std::error_code ignored;
        // Only real subfolders count: a symlink to a folder is skipped.
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
        if (IsPending(platform::Utf8(entry.path()))) out.push_back(platform::Utf8(entry.path()));
    }
    // Folder names begin with their time: by name is by age.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace history
