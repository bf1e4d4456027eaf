#pragma once
// The open-for-write procedure every writer of a settings or data file goes through before it
// writes: open the existing file for writing without creating it; create it when it is missing;
// when access is denied make a read-only file writable and try again. Failures are shown to the
// user through the UI port with the fixed message forms.

#include <filesystem>
#include <string>

#include "platform/ui_port.h"

namespace platform {

// Who writes: the source name and line shown in the message of an unexpected failure, and which of
// the two forms that message takes.
struct WriterSource {
    const char* source_name;  // e.g. "DVBClasses"
    int line;                 // e.g. 533
    // The three single-value writers use "Open file %s Failed!\nReason:%s" without the source.
    bool short_form = false;
};

enum class OpenForWriteStatus {
    Ready,          // the file exists (possibly just created) and is writable
    CreateFailed,   // missing and could not be created: long "failed!" message shown
    RetryFailed,    // access denied and still not writable: long "failed!" message shown
    OtherFailure,   // any other reason: the writer's source message shown
};

// Runs the procedure on `path`. On success the file exists and is writable and nothing is shown.
// The file is not kept open: the caller writes it afterwards in its own way.
OpenForWriteStatus PrepareFileForWrite(const std::filesystem::path& path,
                                       const WriterSource& writer, UiPort& ui);

// The message texts, exposed for callers that report the same failures themselves.
std::string OpenFailedMessage(const std::string& path, const std::string& reason);
std::string WriterFailedMessage(const WriterSource& writer, const std::string& path,
                                const std::string& reason);

// The system's reason text for an errno value.
std::string ReasonText(int error_number);

}  // namespace platform
