// The Event Log on Windows: ReportEventW with the one message of the programs' message
// table (its text is the event's own).

#include <windows.h>

#include "platform/EventLog.h"
#include "platform/Win32Text.h"

namespace platform {
namespace {

constexpr DWORD kRunEventId = 1;  // PRAXEN_EVENT_RUN of packaging/windows/messages.mc

WORD EventType(EventKind kind) {
    switch (kind) {
        case EventKind::Warning:
            return EVENTLOG_WARNING_TYPE;
        case EventKind::Error:
            return EVENTLOG_ERROR_TYPE;
        case EventKind::Information:
            break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

void detail::SystemLogEvent(EventKind kind, const std::string& text) {
    const HANDLE source = ::RegisterEventSourceW(nullptr, Wide(kEventSource).c_str());
    if (source == nullptr) return;
    const std::wstring wide = Wide(text);
    LPCWSTR strings[] = {wide.c_str()};
    ::ReportEventW(source, EventType(kind), 0, kRunEventId, nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(source);
}

}  // namespace platform
