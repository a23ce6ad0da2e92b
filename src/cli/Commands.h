#pragma once
// The commands of praxen-cal, one function each: the arguments after the command's name
// in, the exit status out. Each throws UsageError or Failure for main to report.

#include <QStringList>

namespace cli {

int BoardsCommand(const QStringList& arguments);
int BackupCommand(const QStringList& arguments);
int RestoreCommand(const QStringList& arguments);
int RecoverCommand(const QStringList& arguments);
int VerifyCommand(const QStringList& arguments);
int AutoCommand(const QStringList& arguments);
int ReportCommand(const QStringList& arguments);
int MetersCommand(const QStringList& arguments);
int HistoryCommand(const QStringList& arguments);
int ApproveCommand(const QStringList& arguments);

}  // namespace cli
