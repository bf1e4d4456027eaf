// Format blocks, bitmaps, the window table, global memory, and the renderer and decoder
// interfaces a program drives, each without a stream.

#include <gtest/gtest.h>

#include "media/av/av_filters.h"
#include "media/av/bitmap.h"
#include "media/av/formats.h"
#include "media/property_set.h"
#include "media/registry.h"
#include "media/standard_filters.h"

namespace media::av {
namespace {

// Reads four bytes little-endian. The top byte is widened to 32 bits before the shift of 24,
// because shifting a promoted int holding 128 or more that far would overflow.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Each format is written to a media type and parsed back; the round trip must give the same value.
TEST(Formats, VideoAndAudioTypesReadBackWhatWasWritten) {
    // The third case has a zero last field, so zero must survive the round trip too.
    const VideoFormat videos[] = {{720, 576, 4, 3, 400'000}, {176, 144, 11, 9, 333'667}, {1920, 1080, 16, 9, 0}};
    for (const auto& f : videos) {
        const MediaType t = MakeVideoType(f);
        EXPECT_EQ(t.format.size(), 112u);
        // The height is stored negated at offset 80, which marks top-down rows.
        EXPECT_EQ(static_cast<std::int32_t>(U32At(t.format, 80)), -f.height);  // top-down rows
        const auto back = ParseVideoType(t);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, f);
    }
    const AudioFormat audios[] = {{48000, 2}, {44100, 1}, {32000, 2}};
    for (const auto& f : audios) {
        const MediaType t = MakeAudioType(f);
        EXPECT_EQ(t.format.size(), 18u);
        // Offset 8 holds bytes per second, computed as rate × channels × 2 bytes per sample; for
        // example 48000 × 2 × 2 = 192,000.
        EXPECT_EQ(U32At(t.format, 8), static_cast<std::uint32_t>(f.sample_rate * f.channels * 2));
        const auto back = ParseAudioType(t);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, f);
    }
}

TEST(Formats, MalformedBlocksAreRefused) {
    MediaType shortened = MakeVideoType({720, 576, 4, 3, 0});
    // Cut to 80 bytes, below the 112 bytes a video block has.
    shortened.format.resize(80);
    // A width of 9000 must be refused by the parser even though the block is well-formed.
    MediaType huge = MakeVideoType({9000, 576, 4, 3, 0});
    MediaType wrong_subtype = MakeVideoType({720, 576, 4, 3, 0});
    wrong_subtype.subtype = kSubtypePcm;
    for (const MediaType* t : {&shortened, &huge, &wrong_subtype}) EXPECT_FALSE(ParseVideoType(*t));

    MediaType audio_short = MakeAudioType({48000, 2});
    audio_short.format.resize(10);
    MediaType audio_zero = MakeAudioType({48000, 0});
    MediaType audio_8bit = MakeAudioType({48000, 2});
    // Byte 14 is bits per sample; setting it to 8 must be refused.
    audio_8bit.format[14] = 8;
    for (const MediaType* t : {&audio_short, &audio_zero, &audio_8bit}) EXPECT_FALSE(ParseAudioType(*t));

    MediaType compressed = MakeMediaType(kMediaTypeVideo, kSubtypeMpeg2Video);
    compressed.format_type = kFormatMpeg2Video;
    compressed.format.assign(60, 0);
    // A 60-byte all-zero block must be refused as compressed video.
    EXPECT_FALSE(PeekCompressedVideo(compressed));
}

// A top-down 3 x 2 picture whose pixel (x, y) is (x, y, 7, 0).
std::vector<std::uint8_t> SmallPicture() {
    // Rows run top first, four bytes per pixel, so bytes 0 to 11 hold row y = 0.
    std::vector<std::uint8_t> p;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) p.insert(p.end(), {std::uint8_t(x), std::uint8_t(y), 7, 0});
    }
    return p;
}

TEST(Bitmaps, PackedBitmapIsBottomUpWithItsHeader) {
    // Three by two pixels at 4 bytes each gives 24 pixel bytes after the 40-byte header.
    const auto packed = MakePackedBitmap(3, 2, SmallPicture());
    ASSERT_EQ(packed.size(), 40u + 24u);
    EXPECT_EQ(U32At(packed, 0), 40u);
    EXPECT_EQ(U32At(packed, 4), 3u);
    EXPECT_EQ(U32At(packed, 8), 2u);
    // Byte 14 must hold the bit depth (32), and offset 20 must hold the image size (24).
    EXPECT_EQ(packed[14], 32);
    EXPECT_EQ(U32At(packed, 20), 24u);
    // Byte 41 is the second byte of the first stored pixel, which carries y. A value of 1 means
    // the bottom row comes first, and byte 53 (the next row) carries y = 0.
    EXPECT_EQ(packed[40 + 1], 1);  // first stored row is the bottom one
    EXPECT_EQ(packed[40 + 12 + 1], 0);
    const auto picture = SmallPicture();
    // 20 bytes cannot fill 3 × 2 × 4 = 24, so the call must give nothing; a zero width must give
    // nothing too.
    EXPECT_TRUE(MakePackedBitmap(3, 2, std::span(picture).first(20)).empty());
    EXPECT_TRUE(MakePackedBitmap(0, 2, SmallPicture()).empty());
}

TEST(Bitmaps, FileHeaderCountsTheColourTableInOffsetSizeAndBytes) {
    struct Case {
        const char* name;
        std::uint16_t bits;
        std::uint32_t used;
        std::uint32_t table_bytes;
    };
    // The colour table has 4 bytes per entry. With 8 bits and no count, all 256 entries are used
    // (1024 bytes). A count of 16 gives 64 bytes, and 1 bit gives 2 entries (8 bytes).
    const Case cases[] = {
        {"true colour, no table", 32, 0, 0},
        {"8 bits, full table when none is given", 8, 0, 1024},
        {"8 bits, 16 colours used", 8, 16, 64},
        {"1 bit, full table", 1, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t width = 4, height = 2;
        // Rows round up to whole 4-byte words. For width 4: 1 bit gives (4 + 31) / 32 = 1 word,
        // which is 4 bytes; 8 bits also gives 4 bytes; 32 bits gives 16 bytes.
        const std::uint32_t stride = ((width * c.bits + 31) / 32) * 4;
        // The 0xCD filler makes the copied bytes recognisable in the comparison below.
        std::vector<std::uint8_t> packed(40 + c.table_bytes + stride * height, 0xCD);
        auto put = [&](std::size_t at, std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) packed[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(0, 40, 4);
        put(4, width, 4);
        put(8, height, 4);
        put(12, 1, 2);
        put(14, c.bits, 2);
        put(16, 0, 4);
        put(20, 0, 4);  // image size left out: computed from the rows
        put(32, c.used, 4);
        const auto file = MakeBitmapFile(packed);
        // Only a 14-byte file header is added in front of the packed bitmap.
        ASSERT_EQ(file.size(), 14 + packed.size());
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        // Offset 2 holds the whole file size, offset 6 is zero, and offset 10 holds where the
        // pixels start: after both headers and the colour table.
        EXPECT_EQ(U32At(file, 2), file.size());
        EXPECT_EQ(U32At(file, 6), 0u);
        EXPECT_EQ(U32At(file, 10), 14 + 40 + c.table_bytes);
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), file.begin() + 14));
        // One byte short of the pixels the header announces: refused.
        EXPECT_TRUE(MakeBitmapFile(std::span(packed).first(packed.size() - 1)).empty());
    }
    // An empty input gives an empty file.
    EXPECT_TRUE(MakeBitmapFile({}).empty());
}

TEST(WindowTableAndGlobalMemory, HandlesNameTheirObjectsUntilRemoved) {
    auto surface = std::make_shared<MemorySurface>();
    WindowHandle handle = 0;
    {
        ScopedWindow window(surface);
        handle = window.Handle();
        // Zero is never handed out; the check below confirms that looking up 0 finds nothing.
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(WindowTable::Instance().Find(handle), surface);
        ScopedWindow other(surface);
        // Registering the same surface twice still gives two distinct handles.
        EXPECT_NE(other.Handle(), handle);
    }
    // Once its ScopedWindow is gone, the handle finds nothing.
    EXPECT_EQ(WindowTable::Instance().Find(handle), nullptr);
    EXPECT_EQ(WindowTable::Instance().Find(0), nullptr);

    auto& memory = GlobalMemory::Instance();
    // The allocator is a process-wide instance, so the test compares against its own starting
    // count rather than zero.
    const std::size_t before = memory.Count();
    const std::uint32_t a = memory.Allocate({1, 2, 3});
    // An empty block still gets a handle of its own, which can be freed.
    const std::uint32_t b = memory.Allocate({});
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(memory.Size(a), 3u);
    EXPECT_EQ(*memory.Read(a), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(memory.Free(a));
    // A second free of the same handle fails, and reading it afterwards gives nothing.
    EXPECT_FALSE(memory.Free(a));
    EXPECT_FALSE(memory.Read(a));
    EXPECT_TRUE(memory.Free(b));
    EXPECT_EQ(memory.Count(), before);
}

TEST(BasicAudio, VolumeAndBalanceKeepTheirRanges) {
    // This renderer opens no audio device, so the settings are checked without sound.
    auto renderer = CreateAudioRenderer(Presentation::AsFastAsPossible, false);
    auto* audio = renderer->As<BasicAudio>();
    ASSERT_NE(audio, nullptr);
    struct Case {
        HRESULT (BasicAudio::*put)(std::int32_t);
        HRESULT (BasicAudio::*get)(std::int32_t*);
        std::int32_t value;
        HRESULT expected;
    };
    // Volume accepts -10000 to 0, and balance accepts -10000 to 10000; one step past either end is
    // refused.
    const Case cases[] = {
        {&BasicAudio::put_Volume, &BasicAudio::get_Volume, 0, S_OK},
        {&BasicAudio::put_Volume, &BasicAudio::get_Volume, -10000, S_OK},
        {&BasicAudio::put_Volume, &BasicAudio::get_Volume, -2500, S_OK},
        {&BasicAudio::put_Volume, &BasicAudio::get_Volume, 1, E_INVALIDARG},
        {&BasicAudio::put_Volume, &BasicAudio::get_Volume, -10001, E_INVALIDARG},
        {&BasicAudio::put_Balance, &BasicAudio::get_Balance, -10000, S_OK},
        {&BasicAudio::put_Balance, &BasicAudio::get_Balance, 10000, S_OK},
        {&BasicAudio::put_Balance, &BasicAudio::get_Balance, 300, S_OK},
        {&BasicAudio::put_Balance, &BasicAudio::get_Balance, 10001, E_INVALIDARG},
        {&BasicAudio::put_Balance, &BasicAudio::get_Balance, -10001, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::int32_t before = 0;
        ASSERT_EQ((audio->*c.get)(&before), S_OK);
        EXPECT_EQ((audio->*c.put)(c.value), c.expected);
        std::int32_t after = 0;
        ASSERT_EQ((audio->*c.get)(&after), S_OK);
        // A refused value leaves the previous setting in place.
        EXPECT_EQ(after, c.expected == S_OK ? c.value : before);
    }
    EXPECT_EQ(audio->get_Volume(nullptr), E_POINTER);
}

TEST(VideoWindow, PlacementReachesTheOwnersSurface) {
    auto surface = std::make_shared<MemorySurface>();
    ScopedWindow window(surface);
    auto renderer = CreateVideoRenderer();
    auto* w = renderer->As<VideoWindow>();
    ASSERT_NE(w, nullptr);

    // The sequence a player uses to place the video in its window.
    EXPECT_EQ(w->put_AutoShow(kFalse), S_OK);
    EXPECT_EQ(w->put_Visible(kFalse), S_OK);
    EXPECT_EQ(w->put_Owner(window.Handle()), S_OK);
    EXPECT_EQ(w->put_MessageDrain(window.Handle()), S_OK);
    EXPECT_EQ(w->put_WindowStyle(kStyleChild | kStyleClipSiblings | kStyleClipChildren), S_OK);
    // Takes x, y, width and height.
    EXPECT_EQ(w->SetWindowPosition(0, 75, 800, 450), S_OK);
    EXPECT_EQ(w->put_Visible(kTrue), S_OK);
    Placement p = surface->LastPlacement();
    // The placement holds edges: the right edge is 0 + 800 and the bottom edge is 75 + 450 = 525.
    EXPECT_EQ(p.destination, (Rect{0, 75, 800, 525}));
    EXPECT_TRUE(p.visible);

    std::int32_t style = 0, x = 0, y = 0, cx = 0, cy = 0, flag = 0;
    WindowHandle owner = 0, drain = 0;
    EXPECT_EQ(w->get_WindowStyle(&style), S_OK);
    // This is the value read back after the three style flags set above.
    EXPECT_EQ(style, 0x46000000);
    EXPECT_EQ(w->get_Owner(&owner), S_OK);
    EXPECT_EQ(owner, window.Handle());
    EXPECT_EQ(w->get_MessageDrain(&drain), S_OK);
    EXPECT_EQ(drain, window.Handle());
    EXPECT_EQ(w->GetWindowPosition(&x, &y, &cx, &cy), S_OK);
    EXPECT_EQ(std::tie(x, y, cx, cy), std::make_tuple(0, 75, 800, 450));
    // A negative width is refused.
    EXPECT_EQ(w->SetWindowPosition(0, 0, -1, 10), E_INVALIDARG);

    struct Toggle {
        HRESULT (VideoWindow::*put)(std::int32_t);
        HRESULT (VideoWindow::*get)(std::int32_t*);
        bool Placement::*field;
    };
    const Toggle toggles[] = {
        {&VideoWindow::HideCursor, &VideoWindow::IsCursorHidden, &Placement::cursor_hidden},
        {&VideoWindow::put_FullScreenMode, &VideoWindow::get_FullScreenMode, &Placement::full_screen},
        {&VideoWindow::put_Visible, &VideoWindow::get_Visible, &Placement::visible},
    };
    for (const Toggle& t : toggles) {
        // Any non-zero input reads back as kTrue.
        for (std::int32_t on : {1, 0, kTrue}) {
            EXPECT_EQ((w->*t.put)(on), S_OK);
            EXPECT_EQ((w->*t.get)(&flag), S_OK);
            EXPECT_EQ(flag, on != 0 ? kTrue : kFalse);
            // Each toggle must also be copied into the surface's latest placement.
            EXPECT_EQ(surface->LastPlacement().*t.field, on != 0);
        }
    }

    // A handle that names no surface is kept as given; nothing is drawn there.
    EXPECT_EQ(w->put_Owner(0xDEAD), S_OK);
    EXPECT_EQ(w->get_Owner(&owner), S_OK);
    EXPECT_EQ(owner, 0xDEADu);
    // A null out-pointer gives E_POINTER.
    EXPECT_EQ(w->get_Visible(nullptr), E_POINTER);
}

TEST(BasicVideo, AnswersNotConnectedOrNoPictureBeforeAStream) {
    auto renderer = CreateVideoRenderer();
    std::int32_t a = 0, b = 0;
    // With no input connection, the size and aspect queries report that the pin is not connected.
    EXPECT_EQ(renderer->As<BasicVideo>()->GetVideoSize(&a, &b), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(renderer->As<BasicVideo2>()->GetPreferredAspectRatio(&a, &b), VFW_E_NOT_CONNECTED);
    // Asking for an image before any picture exists gives E_UNEXPECTED; a null size pointer gives
    // E_POINTER instead.
    EXPECT_EQ(renderer->As<BasicVideo>()->GetCurrentImage(&a, nullptr), E_UNEXPECTED);
    EXPECT_EQ(renderer->As<BasicVideo>()->GetCurrentImage(nullptr, nullptr), E_POINTER);
}

TEST(DecoderProperties, SettingsReadBackAndSnapshotNeedsAPicture) {
    auto decoder = CreateVideoDecoder();
    auto* props = decoder->As<PropertySet>();
    ASSERT_NE(props, nullptr);

    // Option 6 takes 4 bytes and option 7 takes 12 bytes; the read-backs below check those sizes.
    std::uint8_t six[4] = {10, 0, 0, 0};
    std::uint8_t seven[12] = {0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(props->Set(kDecoderPropertySet, kPropertyOption6, {}, six), S_OK);
    EXPECT_EQ(props->Set(kDecoderPropertySet, kPropertyOption7, {}, seven), S_OK);
    std::uint8_t out[12] = {};
    std::uint32_t returned = 0;
    EXPECT_EQ(props->Get(kDecoderPropertySet, kPropertyOption6, {}, std::span(out).first(4), &returned), S_OK);
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(props->Get(kDecoderPropertySet, kPropertyOption7, {}, out, &returned), S_OK);
    EXPECT_EQ(returned, 12u);
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), std::begin(seven)));
    // An 8-byte value for the 12-byte option 7 is refused.
    EXPECT_EQ(props->Set(kDecoderPropertySet, kPropertyOption7, {}, std::span(seven).first(8)), E_INVALIDARG);

    std::uint8_t handle[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // A well-sized snapshot request fails only because no picture has been decoded. A 2-byte one
    // fails on its size, an unknown id fails as unsupported, and so does a foreign property set.
    EXPECT_EQ(props->Set(kDecoderPropertySet, kPropertySnapshot, {}, handle), E_UNEXPECTED);
    EXPECT_EQ(props->Set(kDecoderPropertySet, kPropertySnapshot, {}, std::span(handle).first(2)), E_INVALIDARG);
    EXPECT_EQ(props->Set(kDecoderPropertySet, 99, {}, handle), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(props->Set(kFormatNone, kPropertySnapshot, {}, handle), E_PROP_SET_UNSUPPORTED);
}

// Decoders are listed by input type with the highest merit first; filters at or below the
// do-not-use level and filters without an output are left out.
TEST(Registration, DecodersAreEnumeratedByInputTypeAndMerit) {
    FilterRegistry registry;
    RegisterStandardFilters(registry);
    ASSERT_EQ(RegisterAvFilters(registry), S_OK);
    // All fakes share one placeholder class id until it is replaced per entry in the loop below.
    auto fake = [](const char* name, std::uint32_t merit, Guid major, Guid subtype) {
        return FilterInfo{Guid::From("F0000000-0000-0000-0000-000000000000"), name, merit,
                          {{"In", PinDirection::Input, {{major, subtype}}},
                           {"Out", PinDirection::Output, {{major, kSubtypeRgb32}}}}};
    };
    struct Fake {
        FilterInfo info;
        const char* clsid;
    };
    const Fake fakes[] = {
        {fake("Preferred Video", kMeritPreferred, kMediaTypeVideo, kSubtypeMpeg2Video), "F0000000-0000-0000-0000-000000000001"},
        {fake("Unlikely Video", kMeritUnlikely, kMediaTypeVideo, kSubtypeMpeg2Video), "F0000000-0000-0000-0000-000000000002"},
        {fake("Unused Video", kMeritDoNotUse, kMediaTypeVideo, kSubtypeMpeg2Video), "F0000000-0000-0000-0000-000000000003"},
        {fake("Unlikely Audio", kMeritUnlikely, kMediaTypeAudio, kSubtypeDolbyAc3), "F0000000-0000-0000-0000-000000000004"},
    };
    for (auto f : fakes) {
        f.info.class_id = *Guid::Parse(f.clsid);
        // The factory returns null, because enumeration only reads the registered info.
        ASSERT_EQ(registry.RegisterFilter(f.info, [] { return nullptr; }), S_OK);
    }
    auto names = [&](Guid major, Guid subtype) {
        FilterQuery q;
        q.exact_match = true;
        // Only filters above the do-not-use merit are listed, so "Unused Video" is left out.
        q.min_merit = kMeritDoNotUse + 1;
        q.input_needed = true;
        q.input_types = {{major, subtype}};
        q.output_needed = true;
        std::vector<std::string> out;
        for (const auto& info : registry.EnumMatchingFilters(q)) out.push_back(info.name);
        return out;
    };
    EXPECT_EQ(names(kMediaTypeVideo, kSubtypeMpeg2Video),
              (std::vector<std::string>{"Preferred Video", kVideoDecoderName, "Unlikely Video"}));
    // An empty subtype still lists the AC-3 fake, so this query matches any audio subtype.
    EXPECT_EQ(names(kMediaTypeAudio, Guid{}), (std::vector<std::string>{kAudioDecoderName, "Unlikely Audio"}));

    // After unregistering, only the fake remains and the video renderer's registration is gone.
    UnregisterAvFilters(registry);
    EXPECT_EQ(names(kMediaTypeAudio, Guid{}), (std::vector<std::string>{"Unlikely Audio"}));
    EXPECT_FALSE(registry.Info(kClsidVideoRenderer));
}

}  // namespace
}  // namespace media::av
