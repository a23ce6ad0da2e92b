// On Linux a run's record (RUN.json) and the journal are the log: no system log is written.

#include "platform/EventLog.h"

namespace platform {

void detail::SystemLogEvent(EventKind, const std::string&) {}

}  // namespace platform
