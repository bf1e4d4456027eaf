#pragma once
// Identifiers used across the framework, with the values other components of the platform
// expect: media types, format types, categories, time formats and the standard class ids.

#include "media/guid.h"

namespace media {

// Major types.
inline constexpr Guid kMediaTypeVideo = Guid::From("73646976-0000-0010-8000-00AA00389B71");
inline constexpr Guid kMediaTypeAudio = Guid::From("73647561-0000-0010-8000-00AA00389B71");
inline constexpr Guid kMediaTypeStream = Guid::From("E436EB83-524F-11CE-9F53-0020AF0BA770");

// Subtypes.
inline constexpr Guid kSubtypeMpeg2Transport = Guid::From("E06D8023-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr Guid kSubtypeMpeg2Video = Guid::From("E06D8026-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr Guid kSubtypeMpeg2Audio = Guid::From("E06D802B-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr Guid kSubtypeDolbyAc3 = Guid::From("E06D802C-DB46-11CF-B4D1-00805F6CBBEA");
// MPEG-1 audio payload: the wave format tag 0x0050 in the audio subtype pattern.
inline constexpr Guid kSubtypeMpeg1AudioPayload = Guid::From("00000050-0000-0010-8000-00AA00389B71");

// Format types.
inline constexpr Guid kFormatNone = Guid::From("0F6417D6-C318-11D0-A43F-00A0C9223196");
inline constexpr Guid kFormatWaveFormatEx = Guid::From("05589F81-C356-11CE-BF01-00AA0055595A");
inline constexpr Guid kFormatVideoInfo = Guid::From("05589F80-C356-11CE-BF01-00AA0055595A");
inline constexpr Guid kFormatMpeg2Video = Guid::From("E06D80E3-DB46-11CF-B4D1-00805F6CBBEA");

// Device and filter categories.
inline constexpr Guid kCategoryVideoInputDevice = Guid::From("860BB310-5D01-11D0-BD3B-00A0C911CE86");
inline constexpr Guid kCategoryLegacyFilters = Guid::From("083863F1-70DE-11D0-BD40-00A0C911CE86");

// Pin categories.
inline constexpr Guid kPinCategoryCapture = Guid::From("FB6C4281-0353-11D1-905F-0000C0CC16BA");
inline constexpr Guid kPinCategoryPreview = Guid::From("FB6C4282-0353-11D1-905F-0000C0CC16BA");

// Time formats for seeking.
inline constexpr Guid kTimeFormatNone{};
inline constexpr Guid kTimeFormatFrame = Guid::From("7B785570-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr Guid kTimeFormatByte = Guid::From("7B785572-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr Guid kTimeFormatSample = Guid::From("7B785573-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr Guid kTimeFormatMediaTime = Guid::From("7B785574-8C82-11CF-BC0C-00AA00AC74F6");

// Standard filters.
inline constexpr Guid kClsidSmartTee = Guid::From("CC58E280-8AA1-11D1-B3F1-00AA003761C5");
inline constexpr Guid kClsidMpeg2Demultiplexer = Guid::From("AFB6C280-2C41-11D3-8A60-0000F81E0E4A");
inline constexpr Guid kClsidTsGrabber = Guid::From("23F4A996-B832-42E6-A52B-446527DBD610");

// Merit values.
inline constexpr std::uint32_t kMeritPreferred = 0x00800000;
inline constexpr std::uint32_t kMeritNormal = 0x00600000;
inline constexpr std::uint32_t kMeritUnlikely = 0x00400000;
inline constexpr std::uint32_t kMeritDoNotUse = 0x00200000;
inline constexpr std::uint32_t kMeritSwCompressor = 0x00100000;

}  // namespace media
