#pragma once
// Numbers of the language texts the player uses (language text k = key k+1 of the language file).

namespace player::text {

inline constexpr int kAboutMenu = 34;             // system menu entry "About"
inline constexpr int kSignalQualityTip = 46;      // followed by the quality and "%"
inline constexpr int kSignalStrengthTip = 47;     // followed by the strength and "%"
inline constexpr int kLimitEast = 91;             // positioner limit choice
inline constexpr int kLimitWest = 92;
inline constexpr int kAdvancedPageCaption = 120;
inline constexpr int kPathPageLabelFirst = 121;   // the Path page's four labels, 121..124
inline constexpr int kPathPageLabelLast = 124;
inline constexpr int kOpenFileTitle = 131;
inline constexpr int kGalleryFull = 162;
inline constexpr int kSearchingNetwork = 174;     // cable NIT search status
inline constexpr int kCableMenuEntry = 181;       // satellite menu entry of a cable card
inline constexpr int kAllProgramsGroup = 205;     // the single group of the numbered view
inline constexpr int kAskStopRecordingToTune = 216;
inline constexpr int kInvalidPosition = 217;      // positioner position outside 1..60
inline constexpr int kSearchFinished = 221;
inline constexpr int kNoCard = 222;
inline constexpr int kNoticeTitle = 223;
inline constexpr int kWindowTitle = 270;
inline constexpr int kAskCloseDataReceiver = 282;
inline constexpr int kPasswordPrompt = 295;
inline constexpr int kWrongPassword = 296;
inline constexpr int kErrorTitle = 297;
inline constexpr int kWarningTitle = 306;
inline constexpr int kOldPasswordWrong = 329;
inline constexpr int kPasswordMismatch = 330;
inline constexpr int kPasswordChanged = 331;
inline constexpr int kPasswordTitle = 337;
inline constexpr int kAskStopScrambledRecording = 347;
inline constexpr int kAudioTrack1 = 349;
inline constexpr int kAudioTrack2 = 350;
inline constexpr int kAskStopRecordingsForFiles = 351;
inline constexpr int kAskStopRecordingToScan = 354;
inline constexpr int kPressPlayHint = 357;        // shown after the item text in full screen
inline constexpr int kSweepStatus = 360;          // printf: MHz (%d), elapsed time (%s)
inline constexpr int kElapsedTimeFormat = 361;    // strftime-like: %H %M %S
inline constexpr int kSweepFinished = 362;        // printf: elapsed time (%s)
inline constexpr int kAskStopRecordingToClose = 366;
inline constexpr int kDatabaseDamaged = 369;
// Recording and scheduler texts.
inline constexpr int kRecordingFailed = 370;
inline constexpr int kAskSwitchForRecording = 371;           // the watched program is free
inline constexpr int kAskSwitchForRecordingScrambled = 372;  // the watched program is scrambled
inline constexpr int kRecordingSoon = 373;        // printf: schedule name (%s)
inline constexpr int kDuplicateScheduleName = 374;
inline constexpr int kDuplicateRecordFile = 375;  // printf: schedule name (%s)
inline constexpr int kPlayTimeConflict = 376;     // printf: schedule name (%s)
inline constexpr int kStreamRecordingStarted = 377;
inline constexpr int kStreamRecordingFailed = 378;
inline constexpr int kStreamRecordingStopped = 379;

// Texts the language files must provide, one entry per number above.
inline constexpr int kUsedTexts[] = {
    kAboutMenu, kSignalQualityTip, kSignalStrengthTip, kLimitEast, kLimitWest,
    kAdvancedPageCaption, 121, 122, 123, 124, kOpenFileTitle, kGalleryFull, kSearchingNetwork,
    kCableMenuEntry, kAllProgramsGroup, kAskStopRecordingToTune, kInvalidPosition,
    kSearchFinished, kNoCard, kNoticeTitle, kWindowTitle, kAskCloseDataReceiver, kPasswordPrompt,
    kWrongPassword, kErrorTitle, kWarningTitle, kOldPasswordWrong, kPasswordMismatch,
    kPasswordChanged, kPasswordTitle, kAskStopScrambledRecording, kAudioTrack1, kAudioTrack2,
    kAskStopRecordingsForFiles, kAskStopRecordingToScan, kPressPlayHint, kSweepStatus,
    kElapsedTimeFormat, kSweepFinished, kAskStopRecordingToClose, kDatabaseDamaged,
    kRecordingFailed, kAskSwitchForRecording, kAskSwitchForRecordingScrambled, kRecordingSoon,
    kDuplicateScheduleName, kDuplicateRecordFile, kPlayTimeConflict, kStreamRecordingStarted,
    kStreamRecordingFailed, kStreamRecordingStopped,
};

}  // namespace player::text
