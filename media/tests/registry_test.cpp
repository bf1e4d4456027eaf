// The filter registry: classes, matching by type and merit, modules, devices.

#include <gtest/gtest.h>

#include "media/capture_source.h"
#include "media/demux.h"
#include "media/graph.h"
#include "media/registry.h"
#include "media/standard_filters.h"
#include "media/ts_grabber.h"
#include "test_filters.h"

namespace media {
namespace {

// The test module loaded below exports this class id; the fixture never registers it, so creating
// it from the fixture's registry must fail.
const Guid kModuleFilter = Guid::From("7E570000-0000-0000-0000-0000000000AA");
const Guid kVideoDecoderA = Guid::From("DEC00000-0000-0000-0000-00000000000A");
const Guid kVideoDecoderB = Guid::From("DEC00000-0000-0000-0000-00000000000B");
const Guid kAnyVideo = Guid::From("DEC00000-0000-0000-0000-00000000000C");
const Guid kAudioDecoder = Guid::From("DEC00000-0000-0000-0000-00000000000D");
const Guid kNoOutput = Guid::From("DEC00000-0000-0000-0000-00000000000E");

// A feed that always reports zero bytes read, which is enough for a device whose binding must
// succeed.
class NullFeed final : public TsFeed {
public:
    std::ptrdiff_t Read(std::span<std::uint8_t>, std::stop_token) override { return 0; }
};

// Every class registered here builds a TestSink, whatever pins its info lists; only the
// registration info differs between classes.
FilterFactory SinkFactory() {
    return [] { return std::make_shared<test::TestSink>(); };
}

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers five classes whose input types and merits separate the match cases. Two exact
        // video decoders differ only in merit, a video wildcard has unlikely merit, and there is
        // an audio decoder and a video class with no output pin.
        auto add = [&](const Guid& id, const char* name, std::uint32_t merit, RegisteredType in,
                       bool output) {
            FilterInfo info{id, name, merit, {{"In", PinDirection::Input, {in}}}};
            // Output pins, when present, advertise video with an empty subtype.
            if (output) info.pins.push_back({"Out", PinDirection::Output, {{kMediaTypeVideo, {}}}});
            // ASSERT_EQ inside the lambda returns only from the lambda, so one failed registration
            // stops that add while SetUp goes on with the rest.
            ASSERT_EQ(registry.RegisterFilter(info, SinkFactory()), S_OK);
        };
        add(kVideoDecoderA, "Decoder A", kMeritNormal, {kMediaTypeVideo, kSubtypeMpeg2Video}, true);
        add(kVideoDecoderB, "Decoder B", kMeritPreferred, {kMediaTypeVideo, kSubtypeMpeg2Video}, true);
        add(kAnyVideo, "Any video", kMeritUnlikely, {kMediaTypeVideo, {}}, true);
        add(kAudioDecoder, "Audio decoder", kMeritNormal, {kMediaTypeAudio, kSubtypeMpeg2Audio}, true);
        add(kNoOutput, "Video sink", kMeritNormal, {kMediaTypeVideo, kSubtypeMpeg2Video}, false);
    }
    // Keeps the registry's order, so each comparison also checks that results come highest merit
    // first.
    static std::vector<std::string> Names(const std::vector<FilterInfo>& infos) {
        std::vector<std::string> names;
        for (const auto& i : infos) names.push_back(i.name);
        return names;
    }
    FilterRegistry registry;
};

TEST_F(RegistryFixture, MatchesByTypeMeritAndOutputs) {
    struct Case {
        const char* what;
        FilterQuery query;
        std::vector<std::string> names;
    };
    // Each row expects preferred Decoder B before normal Decoder A. The first flag switches exact
    // matching, which keeps the empty-subtype wildcard out of case 1 but lets it into case 2. The
    // second field is the lowest merit admitted. The flag after the type list requires an output
    // pin; clearing it in case 4 admits the output-less sink.
    const Case kCases[] = {
        {"MPEG-2 video decoders, exact, above do-not-use",
         {true, kMeritDoNotUse + 1, true, {{kMediaTypeVideo, kSubtypeMpeg2Video}}, true, {}},
         {"Decoder B", "Decoder A"}},
        {"the same without exact matching takes the wildcard pin too",
         {false, kMeritDoNotUse + 1, true, {{kMediaTypeVideo, kSubtypeMpeg2Video}}, true, {}},
         {"Decoder B", "Decoder A", "Any video"}},
        {"any audio subtype",
         {true, kMeritDoNotUse + 1, true, {{kMediaTypeAudio, {}}}, true, {}},
         {"Audio decoder"}},
        {"without needing an output",
         {true, kMeritNormal, true, {{kMediaTypeVideo, kSubtypeMpeg2Video}}, false, {}},
         {"Decoder B", "Decoder A", "Video sink"}},
        {"nothing takes a stream", {true, 0, true, {{kMediaTypeStream, {}}}, false, {}}, {}},
    };
    for (const auto& c : kCases) {
        // The row's description is streamed into the failure message, so a mismatch names its
        // case.
        EXPECT_EQ(Names(registry.EnumMatchingFilters(c.query)), c.names) << c.what;
    }
}

TEST_F(RegistryFixture, CreatesRegisteredClassesOnly) {
    std::shared_ptr<BaseFilter> f;
    EXPECT_EQ(registry.CreateInstance(kVideoDecoderA, &f), S_OK);
    EXPECT_NE(f, nullptr);
    // A failed creation must also reset the out pointer, which still holds the decoder from the
    // previous call.
    EXPECT_EQ(registry.CreateInstance(kModuleFilter, &f), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(registry.Info(kVideoDecoderB)->merit, kMeritPreferred);
    EXPECT_EQ(registry.UnregisterFilter(kVideoDecoderB), S_OK);
    // Unregistering an id that is already gone is not an error: the second call reports S_FALSE.
    EXPECT_EQ(registry.UnregisterFilter(kVideoDecoderB), S_FALSE);
    EXPECT_FALSE(registry.Info(kVideoDecoderB).has_value());
    // A default FilterInfo is rejected as an invalid argument rather than registered.
    EXPECT_EQ(registry.RegisterFilter(FilterInfo{}, SinkFactory()), E_INVALIDARG);
}

TEST(FilterModules, LoadRegisterAndUnloadFromASharedObject) {
    FilterRegistry registry;
    const std::string path = std::string(ZT_BIN_DIR) + "/media_test_module.so";
    std::string error;
    ASSERT_EQ(registry.LoadModule(path, &error), S_OK) << error;
    // Loading the same path a second time reports S_FALSE.
    EXPECT_EQ(registry.LoadModule(path), S_FALSE);
    auto info = registry.Info(kModuleFilter);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "Module Sink");
    {
        FilterGraph graph(registry);
        std::shared_ptr<BaseFilter> f;
        // With an empty name given, the filter still reports the registered name, as the next
        // check shows.
        ASSERT_EQ(graph.AddFilterByClassId(kModuleFilter, "", &f), S_OK);
        EXPECT_EQ(f->Name(), "Module Sink");
        EXPECT_NE(f->FindPin("In"), nullptr);
    }
    EXPECT_EQ(registry.UnloadModule(path), S_OK);
    // Unloading also removes the classes that the module registered.
    EXPECT_FALSE(registry.Info(kModuleFilter).has_value());
    EXPECT_EQ(registry.UnloadModule(path), S_FALSE);

    struct Case {
        std::string name;
        HRESULT expected;
    };
    const Case kCases[] = {
        {std::string(ZT_BIN_DIR) + "/no_such_module.so", E_FILE_NOT_FOUND},
        {std::string(ZT_BIN_DIR) + "/libplatform.so", E_NOINTERFACE},
    };
    // Each failing load must explain itself through the error text, which is cleared first so the
    // previous row's message cannot satisfy the check.
    for (const auto& c : kCases) {
        error.clear();
        EXPECT_EQ(registry.LoadModule(c.name, &error), c.expected) << c.name;
        EXPECT_FALSE(error.empty());
    }
}

TEST(Devices, EnumeratesByCategoryWithFriendlyNames) {
    FilterRegistry registry;
    // Its bind fails with E_FAIL further below.
    auto feeds = [] { return std::unique_ptr<TsFeed>(); };  // binding gives no feed
    ASSERT_EQ(RegisterCaptureDevice(registry, "RX5230 AVStream Capture",
                                    []() -> std::unique_ptr<TsFeed> { return std::make_unique<NullFeed>(); }),
              S_OK);
    ASSERT_EQ(RegisterCaptureDevice(registry, "Broken Capture", feeds), S_OK);
    // Enumeration is per category, so this legacy entry is counted apart from the two capture
    // devices.
    ASSERT_EQ(registry.RegisterDevice(kCategoryLegacyFilters, {{kFriendlyNameProperty, "Other"}},
                                      SinkFactory()),
              S_OK);
    // A device without a friendly-name property is rejected.
    EXPECT_EQ(registry.RegisterDevice(kCategoryVideoInputDevice, {{"Description", "x"}}, SinkFactory()),
              E_INVALIDARG);

    auto devices = registry.EnumDevices(kCategoryVideoInputDevice);
    // Capture devices come back in registration order, so the working device is at index 0.
    ASSERT_EQ(devices.size(), 2u);
    std::string name;
    EXPECT_EQ(devices[0].ReadProperty("FriendlyName", &name), S_OK);
    EXPECT_EQ(name, "RX5230 AVStream Capture");
    // Reading a property that was never set gives E_INVALIDARG.
    EXPECT_EQ(devices[0].ReadProperty("DevicePath", &name), E_INVALIDARG);
    std::shared_ptr<BaseFilter> capture;
    ASSERT_EQ(devices[0].BindToObject(&capture), S_OK);
    EXPECT_EQ(capture->ClassId(), kClsidCaptureSource);
    auto out = capture->PinByDirection(PinDirection::Output, 0);
    ASSERT_NE(out, nullptr);
    // The bound capture source exposes an output of the capture category that offers only the
    // transport stream type.
    EXPECT_EQ(out->Category(), kPinCategoryCapture);
    EXPECT_EQ(out->MediaTypes(), std::vector<MediaType>{TransportStreamType()});
    EXPECT_EQ(devices[1].BindToObject(&capture), E_FAIL);

    // Devices are removed by category and friendly name; the legacy category is untouched.
    EXPECT_EQ(registry.UnregisterDevice(kCategoryVideoInputDevice, "Broken Capture"), S_OK);
    EXPECT_EQ(registry.EnumDevices(kCategoryVideoInputDevice).size(), 1u);
    EXPECT_EQ(registry.EnumDevices(kCategoryLegacyFilters).size(), 1u);
}

TEST(StandardFilters, AreRegisteredInTheSystemRegistryByClassId) {
    struct Case {
        Guid clsid;
        const char* input;  // name of the first input pin
        int outputs;
    };
    const Case kCases[] = {
        {kClsidSmartTee, "Input", 2},
        {kClsidMpeg2Demultiplexer, kDemuxInputPinName, 0},
        {kClsidTsGrabber, "Input", 0},
    };
    for (const auto& c : kCases) {
        std::shared_ptr<BaseFilter> f;
        // The system registry already holds these standard filters; the test registers nothing
        // itself.
        ASSERT_EQ(SystemRegistry().CreateInstance(c.clsid, &f), S_OK);
        EXPECT_EQ(f->ClassId(), c.clsid);
        EXPECT_EQ(f->PinByDirection(PinDirection::Input, 0)->Name(), c.input);
        int outputs = 0;
        while (f->PinByDirection(PinDirection::Output, outputs)) ++outputs;
        EXPECT_EQ(outputs, c.outputs);
        // Every standard filter is registered at kMeritDoNotUse.
        EXPECT_EQ(SystemRegistry().Info(c.clsid)->merit, kMeritDoNotUse);
    }
    std::shared_ptr<BaseFilter> grabber;
    SystemRegistry().CreateInstance(kClsidTsGrabber, &grabber);
    // Creation by class id must still yield the specific grabber and demultiplexer interfaces, not
    // only a generic filter.
    EXPECT_NE(grabber->As<ITsGrabber>(), nullptr);
    std::shared_ptr<BaseFilter> demux;
    SystemRegistry().CreateInstance(kClsidMpeg2Demultiplexer, &demux);
    EXPECT_NE(demux->As<Mpeg2Demultiplexer>(), nullptr);
}

}  // namespace
}  // namespace media
