#pragma once
// Who writes which settings: the source names and lines shown when the open-for-write procedure
// fails for an unexpected reason.

#include "platform/open_for_write.h"

namespace player::writers {

inline constexpr platform::WriterSource kMainWindow{"ZentavoDlg", 7652};
inline constexpr platform::WriterSource kCableChannels{"CableTranDlg", 537};
inline constexpr platform::WriterSource kAdvancedPage{"PageAdvanceSet", 466};
inline constexpr platform::WriterSource kPathPage{"PageSetPath", 214};
inline constexpr platform::WriterSource kRemoteSettings{"IRSettingDlg", 303};
// The single-value writers of gmttime, timeshiftenable and timeshiftbuffersize: their message
// names no source.
inline constexpr platform::WriterSource kSingleValue{"PageAdvanceSet", 466, true};

}  // namespace player::writers
