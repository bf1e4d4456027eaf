// Registration of the standard filters.

#include "media/standard_filters.h"

#include "media/demux.h"
#include "media/guids.h"
#include "media/ts_grabber.h"

namespace media {

void RegisterStandardFilters(FilterRegistry& registry) {
    const RegisteredType any{};
    const RegisteredType transport{kMediaTypeStream, kSubtypeMpeg2Transport};
    registry.RegisterFilter(
        FilterInfo{kClsidSmartTee, "Smart Tee", kMeritDoNotUse,
                   {{"Input", PinDirection::Input, {any}},
                    {"Capture", PinDirection::Output, {any}},
                    {"Preview", PinDirection::Output, {any}}}},
        CreateSmartTee);
    registry.RegisterFilter(
        FilterInfo{kClsidMpeg2Demultiplexer, "MPEG-2 Demultiplexer", kMeritDoNotUse,
                   {{kDemuxInputPinName, PinDirection::Input, {transport}}}},
        CreateMpeg2Demultiplexer);
    registry.RegisterFilter(
        FilterInfo{kClsidTsGrabber, kTsGrabberName, kMeritDoNotUse,
                   {{"Input", PinDirection::Input, {{kMediaTypeStream, {}}}}}},
        CreateTsGrabber);
}

}  // namespace media
